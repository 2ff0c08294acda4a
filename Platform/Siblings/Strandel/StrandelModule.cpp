// The Strandel stand-in's module entry: a creator of IStrandel (0xF6000).
#include "ExchangeBackup/VQObject.h"
#include "Platform/Siblings/Strandel/Strandel.h"

VQ_EXPORT vq::ErrorCode VQCreateObject(DWORD version, DWORD interfaceId, IVqCreator** out) {
  if (out == nullptr) return VQ_ERROR(vq::kModuleFrame, vq::kErrBadArgument);
  if (version > VQ_OBJECT_VERSION) return VQ_ERROR(vq::kModuleFrame, vq::kErrModuleMissing);
  if (interfaceId != IStrandel::kInterfaceId) return VQ_ERROR(vq::kModuleFrame, vq::kErrNotSupported);
  // Built on the first accepted request and shared by later ones, so callers get the same pointer.
  static CVqCreator<IStrandel, CStrandel> creator(IStrandel::kInterfaceId);
  // Taken once for each accepted request; VQCanUnloadNow answers TRUE only while the count is
  // zero.
  VqModuleLock();
  *out = &creator;
  return 0;
}

VQ_EXPORT BOOL VQCanUnloadNow() { return VqModuleLockCount() == 0 ? TRUE : FALSE; }
