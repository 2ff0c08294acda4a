// The plug-in's two exports. Nothing is built when the library loads; the
// static creator comes into being on the first request for the operation
// interface and lives until the library is unloaded.
#include "ExchangeBackup/IOperate.h"
#include "ExchangeBackup/Ombrix.h"
#include "ExchangeBackup/VQObject.h"

VQ_EXPORT vq::ErrorCode VQCreateObject(DWORD version, DWORD interfaceId, IVqCreator** out) {
  if (!out) return VQ_ERROR(vq::kModuleFrame, vq::kErrBadArgument);
  if (version > VQ_OBJECT_VERSION) return VQ_ERROR(vq::kModuleFrame, vq::kErrModuleMissing);
  if (interfaceId != IOperate::kInterfaceId) return VQ_ERROR(vq::kModuleFrame, vq::kErrNotSupported);
  static CVqCreator<IOperate, COmbrix> creator(IOperate::kInterfaceId);
  IVqCreator* address = &creator;
  *out = address;
  VqModuleLock();
  return 0;
}

VQ_EXPORT BOOL VQCanUnloadNow() { return VqModuleLockCount() == 0 ? 1 : 0; }
