// The export of a sibling stand-in: VQCreateObject hands out the module's
// static creators, one per interface it serves, under the same rules as the
// plug-in's own entry (null out pointer kind 9, version above 0x10000 kind 2,
// an interface the module does not serve kind 6, out pointer untouched).
#pragma once

#include "ExchangeBackup/VQObject.h"

// The module's static creator of interface I making objects of class T.
template <class I, class T>
IVqCreator* VqStaticCreator() {
  static CVqCreator<I, T> creator(I::kInterfaceId);
  return &creator;
}

// A table row: an interface id and the function giving its creator.
struct VqServedInterface {
  DWORD interfaceId;
  IVqCreator* (*creator)();
};

// The body of a module's VQCreateObject over its table of served interfaces.
template <size_t N>
vq::ErrorCode VqServeCreateObject(const VqServedInterface (&served)[N], uint32_t moduleId, DWORD version,
                                  DWORD interfaceId, IVqCreator** out) {
  if (!out) return VQ_ERROR(moduleId, vq::kErrBadArgument);
  if (version > VQ_OBJECT_VERSION) return VQ_ERROR(moduleId, vq::kErrModuleMissing);
  for (const VqServedInterface& s : served) {
    if (s.interfaceId == interfaceId) {
      *out = s.creator();
      VqModuleLock();
      return 0;
    }
  }
  return VQ_ERROR(moduleId, vq::kErrNotSupported);
}

// Defines the module's two exports for its table of served interfaces.
#define VQ_SIBLING_MODULE_EXPORTS(moduleId, ...)                                               \
  VQ_EXPORT vq::ErrorCode VQCreateObject(DWORD version, DWORD interfaceId, IVqCreator** out) { \
    static const VqServedInterface served[] = {__VA_ARGS__};                                   \
    return VqServeCreateObject(served, (moduleId), version, interfaceId, out);                 \
  }                                                                                            \
  VQ_EXPORT BOOL VQCanUnloadNow() { return VqModuleLockCount() == 0 ? 1 : 0; }
