#include "Platform/Lab/CurrentLab.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

#include "Platform/Lab/LabProfile.h"
#include "Platform/Siblings/Tessam/DiagnosticLogFile.h"
#include "Platform/Win32/WideText.h"

namespace vq::lab {

namespace {

std::mutex& Mutex() {
  static std::mutex mutex;
  return mutex;
}

struct Current {
  std::shared_ptr<Lab> lab;
  bool pinned = false;   // set by CurrentLab::Set
  std::string reported;  // the last load failure written to the diagnostic log
};

// The diagnostic log's module id of the lab's own lines.
constexpr int kLabLogModule = 0;

Current& Slot() {
  static Current current;
  return current;
}

// Keeps a lone "/", while "/data/lab//" becomes "/data/lab", so a trailing slash alone causes no
// reload in Get.
std::string TrimSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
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
  Current& current = Slot();
  const std::string path = TrimSlashes(Path());
  if (current.lab && (current.pinned || current.lab->path() == path)) {
    LabStatus refreshed = current.lab->RefreshState();
    if (status) *status = refreshed;
    return current.lab;
  }
  current.lab.reset();
  std::unique_ptr<Lab> loaded;
  LabStatus result;
  {
    LabProfile::Scope timed(LabProfile::kLoad);
    result = Lab::Load(path, &loaded);
  }
  if (status) *status = result;
  if (!result.ok()) {
    // Every stand-in asks again; the log names each distinct failure once.
    const std::string text = "The lab " + path + " cannot be loaded: " + result.ToString();
    if (text != current.reported) {
      current.reported = text;
      CDiagnosticLogFile::Instance().WriteLine(0, kLabLogModule, VqUtf8ToWide(text));
    }
    return nullptr;
  }
  current.reported.clear();
  current.lab = std::move(loaded);
  return current.lab;
}

void CurrentLab::Set(std::shared_ptr<Lab> lab) {
  std::lock_guard<std::mutex> lock(Mutex());
  // Must come before the move, which leaves lab null.
  Slot().pinned = lab != nullptr;
  Slot().lab = std::move(lab);
}

}  // namespace vq::lab
