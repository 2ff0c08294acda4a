// The wrapper of the Exchange ESE backup client (esebcli2.dll of the
// Exchange installation): under which server name Exchange is addressed on
// this machine (the cluster's virtual server name when this node owns
// Exchange, else the computer's NetBIOS name), and whether this machine is an
// Exchange backup node.
//
// The backup task builds it with load false and asks only GetServerName;
// LoadBackupClient, IsLocalNode and IsLocalHost serve the restore side.
#pragma once

#include "Platform/Admin/EseBackupClient.h"
#include "Platform/Win32/WinTypes.h"

namespace ESE {

class CESEHelper {
 public:
  // With load true the backup client is loaded at once (a failure leaves the
  // entry points null).
  explicit CESEHelper(bool load);
  virtual ~CESEHelper();

  // The wrapper's own array of 16 characters (15 and the terminator), valid
  // until the next call or the destructor; null when the name cannot be had.
  // A wrapper made with load true returns what an earlier call made (null).
  // A virtual server name longer than 15 characters is cut to its first 15,
  // as its NetBIOS form is.
  WCHAR* GetServerName();
  // True when this computer is among the backup client's nodes; without the
  // library loaded, whether Exchange is installed here at all.
  bool IsLocalNode();
  // Finds the backup client through the registry value "esebcli2" of
  // HKLM\SYSTEM\CurrentControlSet\Control\BackupRestore\DLLPaths, else beside
  // the folder that ExchangeInstallPath (or EXCHICONS) names, loads it and
  // resolves its two entry points.
  bool LoadBackupClient();
  // True when name resolves to one of this computer's addresses.
  bool IsLocalHost(const WCHAR* name);

 private:
  CESEHelper(const CESEHelper&) = delete;
  CESEHelper& operator=(const CESEHelper&) = delete;

  bool IsExchangePresent();

  PFN_HrESEBackupRestoreGetNodes m_getNodes = nullptr;
  PFN_ESEBackupRestoreFreeNodes m_freeNodes = nullptr;
  HMODULE m_library = nullptr;
  WCHAR* m_serverName = nullptr;
  bool m_load = false;
};

}  // namespace ESE
