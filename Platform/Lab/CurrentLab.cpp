#include "Platform/Lab/CurrentLab.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

namespace vq::lab {

namespace {

std::mutex& Mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<Lab>& Slot() {
  static std::shared_ptr<Lab> lab;
  return lab;
}

std::string ModuleFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ModuleFolder), &info) == 0 || !info.dli_fname) return ".";
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

std::string CurrentLab::Path() {
  const char* env = std::getenv("VQ_LAB");
  if (env && *env) return env;
  return ModuleFolder() + "/lab";
}

std::shared_ptr<Lab> CurrentLab::Get(LabStatus* status) {
  std::lock_guard<std::mutex> lock(Mutex());
  std::shared_ptr<Lab>& lab = Slot();
  if (lab) {
    LabStatus refreshed = lab->RefreshState();
    if (status) *status = refreshed;
    return lab;
  }
  std::unique_ptr<Lab> loaded;
  LabStatus result = Lab::Load(Path(), &loaded);
  if (status) *status = result;
  if (!result.ok()) return nullptr;
  lab = std::move(loaded);
  return lab;
}

void CurrentLab::Set(std::shared_ptr<Lab> lab) {
  std::lock_guard<std::mutex> lock(Mutex());
  Slot() = std::move(lab);
}

}  // namespace vq::lab
