#include "ExchangeBackup/ImageProc/QfCDCacheFile.h"

#include <cstring>
#include <mutex>

#include "ExchangeBackup/ImageProc/ImageLog.h"
#include "ExchangeBackup/ImageProc/QfFile.h"
#include "ExchangeBackup/Siblings/IVqFile.h"
#include "Platform/Win32/LastError.h"
#include "Platform/Win32/LibraryLoader.h"
#include "Platform/Win32/VirtualMemory.h"

using vq::ErrorCode;

namespace {

const char kModule[] = "Vessok";

// The module's creation entry, looked for once per process (kept also when
// the module is missing).
VQCreateObjectFn VessokEntry() {
  static std::once_flag once;
  static VQCreateObjectFn entry = nullptr;
  // A failed load is remembered as a null entry and not tried again. After success the module
  // stays loaded, because entry points into its code.
  std::call_once(once, [] {
    HMODULE module = LibraryLoader::Load(kModule);
    if (module == nullptr) return;
    entry = reinterpret_cast<VQCreateObjectFn>(LibraryLoader::GetProc(module, "VQCreateObject"));
    if (entry == nullptr) LibraryLoader::Free(module);
  });
  return entry;
}

// A new IVqFile of the module, or null.
IVqFile* CreateOpticalFile() {
  VQCreateObjectFn entry = VessokEntry();
  IVqCreator* creator = nullptr;
  ErrorCode rc = entry != nullptr ? entry(VQ_OBJECT_VERSION, IVqFile::kInterfaceId, &creator)
                                  : VQ_ERROR(vq::kModuleImage, vq::kErrModuleMissing);
  if (rc != 0 || creator == nullptr) {
    vq::ImageLogLine(u"Failed to Load lib (Err=0x%x) %S", rc, kModule);
    return nullptr;
  }
  IVqFile* object = nullptr;
  auto* typed = dynamic_cast<CVqBaseCreator<IVqFile>*>(creator);
  // The object is created only if both the creator's type and its interface id match; otherwise
  // the result is null.
  if (typed != nullptr && typed->GetInterfaceId() == IVqFile::kInterfaceId) object = typed->CreateInstance();
  creator->Release();
  return object;
}

}  // namespace

CQfCDCacheFile::CQfCDCacheFile() {
  // A constructor returns no error code, so a failure shows as a null m_file, which Open and Write
  // report.
  m_file = CreateOpticalFile();
  m_cache = vq::AllocateFileCache(m_cacheSize);
}

CQfCDCacheFile::~CQfCDCacheFile() {
  vq::FreeFileCache(&m_cache);
  if (m_file != nullptr) {
    m_file->Close();
    m_file->Release();
    m_file = nullptr;
  }
}

ErrorCode CQfCDCacheFile::Open(const char16_t* path) {
  ErrorCode rc = 0;
  if (path == nullptr || path[0] == 0) {
    rc = VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument);
  } else if (m_file == nullptr) {
    rc = VQ_ERROR(vq::kModuleImage, vq::kErrGeneral);
  }
  VQ_RETURN_IF_FAILED(rc);
  m_handedOn = 0;
  return m_file->Open(path, 0);
}

ErrorCode CQfCDCacheFile::Read(void*, DWORD, DWORD*) { return VQ_ERROR(vq::kModuleImage, vq::kErrNotSupportedByFile); }

ErrorCode CQfCDCacheFile::Write(const void* buffer, DWORD length, DWORD* written) {
  ErrorCode rc = 0;
  if (buffer == nullptr || length == 0 || m_cache == nullptr) {
    rc = VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument);
  } else if (m_file == nullptr) {
    rc = VQ_ERROR(vq::kModuleImage, vq::kErrGeneral);
  }
  VQ_RETURN_IF_FAILED(rc);
  if (written != nullptr) *written = 0;
  const uint32_t startFill = m_fill;
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  DWORD done = 0;
  // With 0x3FFFF0 bytes cached, a write of 0x20 copies 0x10, sends the full cache, then caches the
  // other 0x10.
  while (done < length) {
    uint32_t n = m_cacheSize - m_fill;
    if (n > length - done) n = length - done;
    std::memcpy(m_cache + m_fill, in + done, n);
    m_fill += n;
    done += n;
    if (written != nullptr) *written = done;
    // A cache that is exactly full goes out at once, so each pass of the loop starts with room to
    // copy into.
    if (m_fill == m_cacheSize) {
      DWORD out = 0;
      rc = m_file->Write(m_cache, m_cacheSize, &out);
      if (rc != 0) {
        m_fill = startFill;
        return VQ_IMAGE_FAIL(rc);
      }
      m_handedOn += out;
      m_fill = 0;
    }
  }
  return 0;
}

ErrorCode CQfCDCacheFile::Flush() {
  // An empty cache succeeds even without a module object, which lets Close succeed on one that
  // never got it.
  if (m_fill == 0) return 0;
  if (m_cache == nullptr || m_file == nullptr) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrGeneral));
  DWORD out = 0;
  ErrorCode rc = m_file->Write(m_cache, m_fill, &out);
  VQ_RETURN_IF_FAILED(rc);
  m_handedOn += out;
  m_fill = 0;
  return 0;
}

// When the flush fails, the module's file stays open and the fill is kept, so Close can be called
// again.
ErrorCode CQfCDCacheFile::Close() {
  ErrorCode rc = Flush();
  VQ_RETURN_IF_FAILED(rc);
  return m_file != nullptr ? m_file->Close() : 0;
}
