// vqhost: loads the plug-in from its own folder as the host service does,
// obtains the creator and an operation object, and tells what it got.
//
// Exit status: 0 when the plug-in gave its operation object, else the error
// kind of the failing step (2 when the plug-in cannot be loaded).
#include <cstdio>

#include "ExchangeBackup/IOperate.h"
#include "ExchangeBackup/VQObject.h"
#include "Platform/Win32/LibraryLoader.h"

namespace {
typedef BOOL (*CanUnloadFn)();
const char kPlugin[] = "libExchangeBackup";
}  // namespace

int main() {
  HMODULE plugin = LibraryLoader::Load(kPlugin);
  if (!plugin) {
    std::fprintf(stderr, "vqhost: %s.so not found in %s\n", kPlugin, LibraryLoader::ModuleFolder().c_str());
    return static_cast<int>(vq::kErrModuleMissing);
  }
  auto create = reinterpret_cast<VQCreateObjectFn>(LibraryLoader::GetProc(plugin, "VQCreateObject"));
  auto canUnload = reinterpret_cast<CanUnloadFn>(LibraryLoader::GetProc(plugin, "VQCanUnloadNow"));
  if (!create || !canUnload) {
    std::fprintf(stderr, "vqhost: the plug-in lacks its exports\n");
    return static_cast<int>(vq::kErrModuleMissing);
  }
  std::printf("plug-in: %s/%s.so\n", LibraryLoader::ModuleFolder().c_str(), kPlugin);

  IVqCreator* creator = nullptr;
  vq::ErrorCode rc = create(VQ_OBJECT_VERSION, IOperate::kInterfaceId, &creator);
  if (rc != 0 || !creator) {
    std::fprintf(stderr, "vqhost: VQCreateObject failed, code 0x%08X\n", rc);
    return static_cast<int>(rc ? vq::ErrorKind(rc) : vq::kErrGeneral);
  }
  auto* typed = dynamic_cast<CVqBaseCreator<IOperate>*>(creator);
  std::printf("creator: interface id 0x%X, %s\n", creator->GetInterfaceId(),
              typed ? "an operation-object creator" : "of an unknown type");
  IOperate* operation = typed ? typed->CreateInstance() : nullptr;
  std::printf("operation object: %s\n", operation ? "obtained" : "none");
  std::printf("plug-in can unload now: %s\n", canUnload() ? "yes" : "no");
  if (operation) operation->Release();
  creator->Release();
  std::printf("after release, plug-in can unload now: %s\n", canUnload() ? "yes" : "no");
  return operation ? 0 : static_cast<int>(vq::kErrGeneral);
}
