// The module's export: the creator of its optical-media file (0x13001).
#include "Platform/Siblings/Vessok/VessokFile.h"

VQ_EXPORT vq::ErrorCode VQCreateObject(DWORD version, DWORD interfaceId, IVqCreator** out) {
  if (out == nullptr) return VQ_ERROR(CVessokFile::kModuleId, vq::kErrBadArgument);
  // Only a caller asking for a newer version than this module's is refused; older ones are
  // accepted.
  if (version > VQ_OBJECT_VERSION) return VQ_ERROR(CVessokFile::kModuleId, vq::kErrModuleMissing);
  if (interfaceId != IVqFile::kInterfaceId) return VQ_ERROR(CVessokFile::kModuleId, vq::kErrNotSupported);
  // As a function static it outlives the call, so the pointer handed out stays valid while the
  // module is loaded.
  static CVqCreator<IVqFile, CVessokFile> creator(IVqFile::kInterfaceId);
  *out = &creator;
  VqModuleLock();
  return 0;
}

VQ_EXPORT BOOL VQCanUnloadNow() { return VqModuleLockCount() == 0 ? 1 : 0; }
