/*
 * Opens the service manager, then the service, and closes them in reverse order. Only a failed
 * open gives FALSE; the results of enabling and starting are not looked at.
 */
#include "ExchangeBackup/ContextHandler.h"

BOOL CContextHandler::Check() { return CheckService(kInformationStore); }

BOOL CContextHandler::CheckService(const char16_t* name) {
  if (!service_.OpenManager(SC_MANAGER_ALL_ACCESS)) return FALSE;
  if (!service_.OpenService(name, SERVICE_ALL_ACCESS)) {
    service_.CloseManager();
    return FALSE;
  }
  service_.EnableIfDisabled();
  service_.StartAndWait();
  service_.CloseService();
  service_.CloseManager();
  return TRUE;
}
