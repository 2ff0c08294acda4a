// Loading of the product's sibling modules and the typed getters of their
// objects.
//
// A module is loaded by its bare name from the plug-in's own folder
// (Platform/Win32/LibraryLoader.h); its export VQCreateObject yields a
// creator, which must be a CVqBaseCreator<I> answering the expected interface
// id before its object is taken. Each module has one process-wide slot for
// its export, filled on the first request and never again: once a load has
// failed, every later request for that module fails at once (kind 2). The
// libraries stay loaded for the life of the process.
#pragma once

#include <mutex>

#include "ExchangeBackup/DiagLog.h"
#include "ExchangeBackup/Siblings/IDravix.h"
#include "ExchangeBackup/Siblings/IKorrel.h"
#include "ExchangeBackup/Siblings/ILog.h"
#include "ExchangeBackup/Siblings/IMatchFilter.h"
#include "ExchangeBackup/Siblings/IOrlund.h"
#include "ExchangeBackup/VQObject.h"
#include "Platform/Win32/WinTypes.h"

// Loads <name>.so and returns its VQCreateObject, or null (no library, or no
// such export: the library is freed again). The name and the suffix must fit
// in 259 characters. The module handle goes to outModule when one is given.
VQCreateObjectFn LoadSiblingModule(const char* name, HMODULE* outModule);

// One module's slot for its creation entry. Filling it is guarded, so that a
// first request from a worker thread (a diagnostic line of the image engine)
// cannot race with one from the task's thread.
class CSiblingModuleSlot {
 public:
  // On the first call only, loads the module by name and keeps the entry
  // (also when none was found). Without an entry: kind 2. Otherwise the
  // module's VQCreateObject (version 0x10000, interfaceId, out).
  vq::ErrorCode CreateObject(const char* name, DWORD interfaceId, IVqCreator** out);
  bool Attempted();

 private:
  std::mutex mutex_;
  bool attempted_ = false;
  VQCreateObjectFn entry_ = nullptr;
};

// The plug-in's slots: Dravix, Korrel, Tessam (shared by ILog and ILogEx),
// Pelvra, Orlund.
CSiblingModuleSlot& DravixSlot();
CSiblingModuleSlot& KorrelSlot();
CSiblingModuleSlot& TessamSlot();
CSiblingModuleSlot& PelvraSlot();
CSiblingModuleSlot& OrlundSlot();

inline vq::ErrorCode CreateSiblingObject(CSiblingModuleSlot& slot, const char* name, DWORD interfaceId,
                                         IVqCreator** out) {
  return slot.CreateObject(name, interfaceId, out);
}

// The typed getter: a new object of I from the module, or null. A failed
// request writes "Failed to Load lib (Err=0x%x) %S" (level 1) under
// logModuleId, unless that is negative. A creator of the wrong type or id
// gives no object. The creator is released once whenever one was obtained.
template <class I>
I* GetSiblingObject(CSiblingModuleSlot& slot, const char* name, int logModuleId = kDiagFrame) {
  IVqCreator* creator = nullptr;
  vq::ErrorCode rc = slot.CreateObject(name, I::kInterfaceId, &creator);
  if (rc != 0 || !creator) {
    if (logModuleId >= 0) VqDiagLog(kDiagInfo, logModuleId, u"Failed to Load lib (Err=0x%x) %S", rc, name);
    return nullptr;
  }
  I* object = nullptr;
  CVqBaseCreator<I>* typed = dynamic_cast<CVqBaseCreator<I>*>(creator);
  if (typed && typed->GetInterfaceId() == I::kInterfaceId) object = typed->CreateInstance();
  creator->Release();
  return object;
}

IDravix* GetDravix(const char* name);
IKorrel* GetKorrel(const char* name);
IMatchFilter* GetMatchFilter(const char* name);
IOrlund* GetOrlund(const char* name);

// The process-wide diagnostic log objects, created on the first successful
// request and kept (never released); null while the Tessam module gives none.
ILog* GetDiagnosticLog();
ILogEx* GetDiagnosticLogEx();
