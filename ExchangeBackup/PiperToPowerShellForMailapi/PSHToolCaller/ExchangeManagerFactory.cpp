/*
 * Picks the manager by platform, so callers work with the base type alone. Creation and release
 * belong together: the release deletes through the base pointer.
 */
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/ExchangeManagerFactory.h"

#include <new>

#include "ExchangeBackup/ExchangeAdmin/CCDOExManager.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/CDOEXProcWrapper.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/PipeClientHolder.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/Wow64Test.h"

CDOEXProc::CCDOExManager* CreateExchangeManager() {
  // The client is set up before the proxy exists, since the proxy's requests go through it.
  if (IsWow64System()) {
    // The first proxy of the process makes and starts the pipe client.
    GetPipeClientHolder();
    return new (std::nothrow) CDOEXProcWrapper::CCDOExMWrapper();
  }
  return new (std::nothrow) CDOEXProc::CCDOExManager(false, true);
}

void ReleaseExchangeManager(CDOEXProc::CCDOExManager** manager) {
  if (manager == nullptr || *manager == nullptr) return;
  // Nulling the pointer afterwards makes a second release do nothing.
  delete *manager;
  *manager = nullptr;
}
