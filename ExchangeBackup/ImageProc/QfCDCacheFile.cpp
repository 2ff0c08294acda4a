#include "ExchangeBackup/ImageProc/QfCDCacheFile.h"

#include <cstring>

#include "ExchangeBackup/ImageProc/ImageLog.h"
#include "ExchangeBackup/SiblingLoader.h"
#include "ExchangeBackup/Siblings/IVqFile.h"
#include "Platform/Win32/LastError.h"
#include "Platform/Win32/VirtualMemory.h"

using vq::ErrorCode;

namespace {

// The Vessok module's slot, filled on the first request of the process.
CSiblingModuleSlot& VessokSlot() {
  static CSiblingModuleSlot slot;
  return slot;
}

}  // namespace

CQfCDCacheFile::CQfCDCacheFile() {
  m_file = GetSiblingObject<IVqFile>(VessokSlot(), "Vessok", kDiagImage);
  m_cache = static_cast<uint8_t*>(VirtualAlloc(nullptr, m_cacheSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (m_cache == nullptr) {
    vq::ImageLogSystemError(u"ImageProc", __FILE__, __LINE__, VQ_ERROR(vq::kModuleImage, vq::kErrOutOfMemory),
                            static_cast<int>(GetLastError()));
  }
}

CQfCDCacheFile::~CQfCDCacheFile() {
  if (m_cache != nullptr) VirtualFree(m_cache, 0, MEM_RELEASE);
  m_cache = nullptr;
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
  if (rc != 0) {
    VQ_IMAGE_LOG(rc);
    return rc;
  }
  m_handedOn = 0;
  return m_file->Open(path, 0);
}

ErrorCode CQfCDCacheFile::Read(void*, DWORD, DWORD*) {
  return VQ_ERROR(vq::kModuleImage, vq::kErrNotSupportedByFile);
}

ErrorCode CQfCDCacheFile::Write(const void* buffer, DWORD length, DWORD* written) {
  ErrorCode rc = 0;
  if (buffer == nullptr || length == 0 || m_cache == nullptr) {
    rc = VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument);
  } else if (m_file == nullptr) {
    rc = VQ_ERROR(vq::kModuleImage, vq::kErrGeneral);
  }
  if (rc != 0) {
    VQ_IMAGE_LOG(rc);
    return rc;
  }
  if (written != nullptr) *written = 0;
  const uint32_t startFill = m_fill;
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  DWORD done = 0;
  while (done < length) {
    uint32_t n = m_cacheSize - m_fill;
    if (n > length - done) n = length - done;
    std::memcpy(m_cache + m_fill, in + done, n);
    m_fill += n;
    done += n;
    if (written != nullptr) *written = done;
    if (m_fill == m_cacheSize) {
      DWORD out = 0;
      rc = m_file->Write(m_cache, m_cacheSize, &out);
      if (rc != 0) {
        m_fill = startFill;
        VQ_IMAGE_LOG(rc);
        return rc;
      }
      m_handedOn += out;
      m_fill = 0;
    }
  }
  return 0;
}

ErrorCode CQfCDCacheFile::Flush() {
  if (m_fill == 0) return 0;
  if (m_cache == nullptr || m_file == nullptr) {
    ErrorCode rc = VQ_ERROR(vq::kModuleImage, vq::kErrGeneral);
    VQ_IMAGE_LOG(rc);
    return rc;
  }
  DWORD out = 0;
  ErrorCode rc = m_file->Write(m_cache, m_fill, &out);
  if (rc != 0) {
    VQ_IMAGE_LOG(rc);
    return rc;
  }
  m_handedOn += out;
  m_fill = 0;
  return 0;
}

ErrorCode CQfCDCacheFile::Close() {
  ErrorCode rc = Flush();
  if (rc != 0) {
    VQ_IMAGE_LOG(rc);
    return rc;
  }
  return m_file != nullptr ? m_file->Close() : 0;
}
