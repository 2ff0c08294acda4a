/*
 * Loads sibling modules on demand and gets their objects through each module's VQCreateObject
 * export. A slot per module remembers the entry point, the typed getters go through those slots,
 * and the two diagnostic log objects are also cached in atomics.
 */
#include "ExchangeBackup/SiblingLoader.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "Platform/Win32/LibraryLoader.h"

namespace {
const size_t kMaxModuleName = 259;
// The file name adds ".so" to the module name.
const size_t kSuffixLength = 3;
}  // namespace

VQCreateObjectFn LoadSiblingModule(const char* name, HMODULE* outModule) {
  // The longest name accepted has 256 characters, since 256 + 3 = 259.
  if (!name || std::strlen(name) + kSuffixLength > kMaxModuleName) return nullptr;
  HMODULE module = LibraryLoader::Load(name);
  if (!module) return nullptr;
  void* entry = LibraryLoader::GetProc(module, "VQCreateObject");
  if (!entry) {
    LibraryLoader::Free(module);
    return nullptr;
  }
  if (outModule) *outModule = module;
  return reinterpret_cast<VQCreateObjectFn>(entry);
}

vq::ErrorCode CSiblingModuleSlot::CreateObject(const char* name, DWORD interfaceId, IVqCreator** out) {
  VQCreateObjectFn entry;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!attempted_) {
      // Set before loading, so a failure is remembered too: the slot never tries again, and names
      // passed later have no effect.
      attempted_ = true;
      // The module handle is not kept, so the slot never unloads the module and the stored entry
      // point stays valid.
      entry_ = LoadSiblingModule(name, nullptr);
    }
    entry = entry_;
  }
  if (!entry) return VQ_ERROR(vq::kModuleFrame, vq::kErrModuleMissing);
  // Called outside the lock, so a slow creator does not hold up other users of the slot.
  return entry(VQ_OBJECT_VERSION, interfaceId, out);
}

bool CSiblingModuleSlot::Attempted() {
  std::lock_guard<std::mutex> lock(mutex_);
  return attempted_;
}

CSiblingModuleSlot& DravixSlot() {
  static CSiblingModuleSlot slot;
  return slot;
}
CSiblingModuleSlot& KorrelSlot() {
  static CSiblingModuleSlot slot;
  return slot;
}
CSiblingModuleSlot& TessamSlot() {
  static CSiblingModuleSlot slot;
  return slot;
}
CSiblingModuleSlot& PelvraSlot() {
  static CSiblingModuleSlot slot;
  return slot;
}
CSiblingModuleSlot& OrlundSlot() {
  static CSiblingModuleSlot slot;
  return slot;
}

IDravix* GetDravix(const char* name) { return GetSiblingObject<IDravix>(DravixSlot(), name); }
IKorrel* GetKorrel(const char* name) { return GetSiblingObject<IKorrel>(KorrelSlot(), name); }
IMatchFilter* GetMatchFilter(const char* name) { return GetSiblingObject<IMatchFilter>(PelvraSlot(), name); }
IOrlund* GetOrlund(const char* name) { return GetSiblingObject<IOrlund>(OrlundSlot(), name); }

namespace {
std::atomic<ILog*> gLog{nullptr};
std::atomic<ILogEx*> gLogEx{nullptr};
std::mutex gLogMutex;

template <class I>
I* DiagnosticObject(std::atomic<I*>* kept) {
  if (I* object = kept->load()) return object;
  std::lock_guard<std::mutex> lock(gLogMutex);
  // Another thread may have stored the object while this one waited for the mutex.
  if (I* object = kept->load()) return object;
  // No line on failure: the log itself is what is missing.
  I* object = GetSiblingObject<I>(TessamSlot(), "Tessam", -1);
  // A null result is stored as well, but it does not count as cached: the next call asks the slot
  // again.
  kept->store(object);
  return object;
}
}  // namespace

ILog* GetDiagnosticLog() { return DiagnosticObject(&gLog); }
ILogEx* GetDiagnosticLogEx() { return DiagnosticObject(&gLogEx); }
