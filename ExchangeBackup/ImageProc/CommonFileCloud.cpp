#include "ExchangeBackup/ImageProc/CommonFileCloud.h"

#include <functional>
#include <mutex>
#include <string>

#include "ExchangeBackup/ImageProc/ImageLog.h"
#include "ExchangeBackup/Siblings/IStrandel.h"
#include "Platform/Win32/LastError.h"
#include "Platform/Win32/LibraryLoader.h"

using vq::ErrorCode;

namespace {
const char kModule[] = "Strandel";

// One cached creation entry of the module: filled once, kept also when empty.
struct ModuleSlot {
  std::once_flag once;
  VQCreateObjectFn entry = nullptr;
};

VQCreateObjectFn LoadEntry(HMODULE module) {
  if (module == nullptr) return nullptr;
  void* proc = LibraryLoader::GetProc(module, "VQCreateObject");
  if (proc == nullptr) {
    // Unloaded only when the entry is missing; otherwise the module stays loaded, because the
    // cached pointer leads into its code.
    LibraryLoader::Free(module);
    return nullptr;
  }
  return reinterpret_cast<VQCreateObjectFn>(proc);
}

// The module's object through one slot; `log` writes the failure line.
IStrandel* CreateThrough(ModuleSlot& slot, bool log, const std::function<HMODULE()>& load) {
  // Loading is tried once per slot, even with several threads, and a failure is remembered too:
  // later calls get the null entry without searching again.
  std::call_once(slot.once, [&] { slot.entry = LoadEntry(load()); });
  IVqCreator* creator = nullptr;
  ErrorCode rc = slot.entry ? slot.entry(VQ_OBJECT_VERSION, IStrandel::kInterfaceId, &creator)
                            : VQ_ERROR(vq::kModuleImage, vq::kErrModuleMissing);
  if (rc != 0 || creator == nullptr) {
    if (log) vq::ImageLogLine(u"Failed to Load lib (Err=0x%x) %S", rc, kModule);
    return nullptr;
  }
  IStrandel* object = nullptr;
  auto* typed = dynamic_cast<CVqBaseCreator<IStrandel>*>(creator);
  // The object is created only if the creator has the expected type and also reports the expected
  // interface id. The creator is released either way.
  if (typed != nullptr && typed->GetInterfaceId() == IStrandel::kInterfaceId) object = typed->CreateInstance();
  creator->Release();
  return object;
}

IStrandel* ObtainStrandel() {
  // Each location has its own slot, so a failed load by name does not use up the one attempt in
  // the x64 folder. Only the first attempt logs its failure.
  static ModuleSlot byName;
  static ModuleSlot fromX64;
  IStrandel* object = CreateThrough(byName, true, [] { return LibraryLoader::Load(kModule); });
  if (object != nullptr) return object;
  return CreateThrough(fromX64, false,
                       [] { return LibraryLoader::LoadFrom(LibraryLoader::ModuleFolder() + "/x64", kModule); });
}

// The system error of a failed module call: the last error when the module
// set it in this module's view, else the number the call answered.
DWORD SystemErrorOf(ErrorCode result) {
  // Meaningful only if the caller set the last error to 0 before the module call; otherwise an
  // older error could be reported as the cause.
  const DWORD last = GetLastError();
  return last != 0 ? last : result;
}
}  // namespace

CCommonFileCloud::CCommonFileCloud(PFN_IMAGE_CALLBACK callback, void* context)
    : m_callback(callback), m_context(context), m_strandel(ObtainStrandel()) {}

CCommonFileCloud::~CCommonFileCloud() {
  // The file is released before the object that opened it.
  Close();
  if (m_strandel != nullptr) m_strandel->Release();
}

ErrorCode CCommonFileCloud::AskHost(DWORD message, ErrorCode* code) {
  if (m_callback == nullptr || m_context == nullptr) {
    if (*code == 0) *code = VQ_ERROR(vq::kModuleImage, vq::kErrGeneral);
    return *code;
  }
  BYTE payload[vq::kImageCallbackPayloadSize] = {};
  const DWORD answer = m_callback(m_context, message, payload);
  const uint32_t kind = vq::ErrorKind(answer);
  if (answer != 0 && (kind == vq::kErrCancelled || kind == vq::kErrRefused))
    *code = VQ_ERROR(vq::kModuleImage, vq::kErrRefused);
  return answer;
}

ErrorCode CCommonFileCloud::Open(const char16_t* path, uint32_t mode) {
  if (path == nullptr) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument));
  if (m_strandel == nullptr) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrGeneral));
  Close();
  // The mode picks the row of three numbers handed to the module; mode 1 passes 7, 1 and 0. The
  // range check comes before the table is indexed, but after Close, so an invalid mode still
  // closes the file that was open.
  static const DWORD kModes[4][3] = {{6, 0, 0}, {7, 1, 0}, {8, 0, 0}, {10, 0, 1}};
  if (mode > 3) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument));
  return m_strandel->Open(&m_file, path, kModes[mode][0], kModes[mode][1], kModes[mode][2]);
}

ErrorCode CCommonFileCloud::Read(void* buffer, DWORD length, DWORD* read) {
  if (buffer == nullptr || length == 0) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument));
  if (m_file == nullptr) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrFileOpen));
  for (;;) {
    DWORD got = 0;
    SetLastError(0);
    const ErrorCode result = m_file->Read(buffer, length, &got);
    if (result == 0) {
      if (read) *read = got;
      return 0;
    }
    ErrorCode code = VQ_IMAGE_FAIL_SYSTEM(VQ_ERROR(vq::kModuleImage, vq::kErrFileRead), SystemErrorOf(result));
    // When the host answers 0, the whole read is repeated with the same buffer and length. The
    // caller's count is set only on success.
    if (AskHost(vq::kImageMsgReadFailed, &code) != 0) return code;
  }
}

ErrorCode CCommonFileCloud::Write(const void* buffer, DWORD length, DWORD* written) {
  if (buffer == nullptr || length == 0) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument));
  if (m_file == nullptr) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrFileOpen));
  for (;;) {
    DWORD done = 0;
    SetLastError(0);
    const ErrorCode result = m_file->Write(buffer, length, &done);
    if (result == 0) {
      if (written) *written = done;
      return 0;
    }
    const DWORD system = SystemErrorOf(result);
    // Only a full destination is worth asking about, since the host may have space made and let
    // the write be repeated; any other error returns at once.
    if (system != ERROR_DISK_FULL && system != ERROR_HANDLE_DISK_FULL) {
      return VQ_IMAGE_FAIL_SYSTEM(VQ_ERROR(vq::kModuleImage, vq::kErrFileWrite), system);
    }
    ErrorCode code = VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrDestinationFull));
    if (AskHost(vq::kImageMsgCloudFull, &code) != 0) return code;
  }
}

ErrorCode CCommonFileCloud::Seek(DWORD offsetLow, LONG offsetHigh, DWORD method) {
  if (m_file == nullptr) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrFileOpen));
  ULONGLONG position = 0;
  // A method other than 1 or 2 is passed as 0, and the position the module reports back is not
  // handed on.
  return m_file->Seek(static_cast<LONG>(offsetLow), offsetHigh, method == 1 || method == 2 ? method : 0, &position);
}

ErrorCode CCommonFileCloud::Flush() {
  if (m_file == nullptr) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrFileOpen));
  return m_file->Flush();
}

ErrorCode CCommonFileCloud::SetEnd() {
  if (m_file == nullptr) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrFileOpen));
  return m_file->SetEnd();
}

uint64_t CCommonFileCloud::GetSize() {
  ULONGLONG size = 0;
  // All ones stands for both no open file and a failed size query.
  if (m_file == nullptr || m_file->GetSize(&size) != 0) return ~0ull;
  return size;
}

ErrorCode CCommonFileCloud::Close() {
  if (m_file == nullptr) return 0;
  IStrandelFile* file = m_file;
  // Cleared before the release, so a second Close finds nothing to do and returns 0.
  m_file = nullptr;
  return file->Release();
}
