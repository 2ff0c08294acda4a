// The root of the server model: the way to Exchange (the PowerShell runner,
// or the management server object with an ADO command where there is no
// shell), the server's version mode, and the four lists of store objects that
// its loading step fills.
#pragma once

#include <string>
#include <vector>

#include "ExchangeBackup/ExchangeAdmin/CCDOExStoreGroup.h"
#include "ExchangeBackup/ExchangeAdmin/CDOExData.h"
#include "ExchangeBackup/ExchangeAdmin/CTemp.h"
#include "Platform/Admin/CdoexmApi.h"
#include "Platform/Admin/PowerShellRunnerApi.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Win32/CriticalSection.h"

namespace CDOEXProc {

// -1 not settled; 0 databases inside storage groups (Exchange 2007);
// 1 databases directly under the server (Exchange 2010 and later).
typedef int32_t ExchangeVersionMode;

class CCDOExManager {
 public:
  // noRunner: do not try the runner; createCom false: no COM object at all.
  CCDOExManager(bool noRunner, bool createCom);
  virtual ~CCDOExManager();
  CCDOExManager(const CCDOExManager&) = delete;
  CCDOExManager& operator=(const CCDOExManager&) = delete;

  virtual bool Connect(std::u16string serverName, std::u16string adminName, std::u16string adminPassword, bool GetOrg,
                       bool GetExtendData, bool GetMailbox);
  virtual void GrantImpersonation(const std::u16string& user);
  virtual CCDOExStoreGroup* CreateStoreGroup(std::u16string name);
  virtual CCDOExMDBProc* CreateMDB(std::u16string name, CCDOExPDBProc* publicDatabase);
  virtual CCDOExMDBProc* CreateMDBWithPDBName(std::u16string name, std::u16string publicDatabaseName);
  virtual CCDOExPDBProc* CreatePDB(std::u16string name);
  virtual ExchangeVersionMode GetVersionMode();
  // The manager record (nine fields); ReadFrom raises
  // CDOEXData::RecordReadError when it does not parse.
  virtual CDOEXData::WideStream& ReadFrom(CDOEXData::WideStream& stream);
  virtual CDOEXData::WideStream& WriteTo(CDOEXData::WideStream& stream);

  // Each appends the list's nodes with one more reference each.
  void GetStoreGroups(std::vector<CCDOExStoreGroup*>& groups);
  void GetPublicFolderTrees(std::vector<CCDOExPublicFolderTree*>& trees);
  void GetMailboxDBs(std::vector<CCDOExMDBProc*>& databases);
  void GetPublicDBs(std::vector<CCDOExPDBProc*>& databases);
  bool HasPublicFolderTree(const std::u16string& name);
  void ReleaseAll();

  // Administrative operations of the server.
  // Each runs the node's Delete and, when it succeeded, drops the node from
  // its list; the result is what Delete reported (false: no such node).
  bool DeleteStoreGroup(const std::u16string& name);
  bool DeletePublicFolderTree(const std::u16string& name);
  bool DeleteMailboxDB(const std::u16string& name);
  bool DeletePublicDB(const std::u16string& name);
  CCDOExPublicFolderTree* CreatePublicFolderTree(std::u16string name);
  int32_t CountDatabases(bool mountedOnly);
  int32_t GetMaxStoreGroups();
  int32_t GetMaxDatabases();
  bool SaveServer();

  bool LoadServerPlain(std::u16string serverName, std::u16string userName, std::u16string password);
  // The loading step behind Connect.
  bool LoadServer(std::u16string serverName, std::u16string userName, std::u16string password, CTemp sink, bool GetOrg,
                  bool GetExtendData, bool GetMailbox);
  bool LoadPublicFolderTrees(std::u16string userName, std::u16string password, CTemp sink);

  // Read access for the node walk, the tool channel and the tests.
  const CDOEXData::CDOExchangeProperty& ServerRecord() const { return serverRecord_; }
  CDOEXData::CDOExchangeProperty& ServerRecord() { return serverRecord_; }
  const std::u16string& Edition() const { return edition_; }
  const std::u16string& ClientAccessServer() const { return clientAccessServer_; }
  const std::u16string& DataPath() const { return dataPath_; }
  const std::u16string& ServerIdentity() const { return serverIdentity_; }
  const std::u16string& FolderTreeBase() const { return folderTreeBase_; }
  const std::u16string& DirectoryServer() const { return directoryServer_; }
  HRESULT LastRunnerResult() const { return lastRunnerResult_; }
  bool IsLoaded() const { return loaded_; }
  bool HasRecovery() const { return recovery_; }
  // A store of the server that the load passed over, with the reason
  // ("a recovery database"), for the walk's report.
  struct SkippedStore {
    bool storageGroup;  // else a database
    std::u16string name;
    std::u16string reason;
  };
  const std::vector<SkippedStore>& SkippedStores() const { return skippedStores_; }
  bool RunnerCreated() const { return runnerCreated_; }
  double VersionNumber() const { return versionNumber_; }
  IPowerShellRunner* Runner() const { return runner_.Get(); }
  IExchangeServer* ServerObject() const { return server_.Get(); }
  Command* AdoCommand() const { return command_.Get(); }

 protected:
  CDOEXData::CDOExchangeProperty serverRecord_;
  std::u16string edition_;
  std::u16string clientAccessServer_;
  std::u16string dataPath_;
  std::u16string serverIdentity_;
  HRESULT lastRunnerResult_ = 0;
  vq::com::ComPtr<IExchangeServer> server_;
  vq::com::ComPtr<Command> command_;
  vq::com::ComPtr<IPowerShellRunner> runner_;
  bool loaded_ = false;
  bool recovery_ = false;
  bool runnerCreated_ = false;
  ExchangeVersionMode versionMode_ = -1;
  double versionNumber_ = 0.0;
  std::u16string folderTreeBase_;
  std::u16string directoryServer_;
  CVqCriticalSection groupLock_;
  std::vector<CCDOExStoreGroup*> groups_;
  CVqCriticalSection treeLock_;
  std::vector<CCDOExPublicFolderTree*> trees_;
  CVqCriticalSection mailboxLock_;
  std::vector<CCDOExMDBProc*> mailboxDatabases_;
  CVqCriticalSection publicLock_;
  std::vector<CCDOExPDBProc*> publicDatabases_;
  std::vector<SkippedStore> skippedStores_;

 private:
  // The folder of a new server-level database and its EDB path.
  void ChooseDatabaseFolder(const std::u16string& name, std::u16string* folder, std::u16string* edbPath);
  CCDOExMDBProc* NewMailboxDatabase(const std::u16string& name, const std::u16string& publicDatabase);
  bool LoadServerFromShell(const std::u16string& serverName, CTemp sink, bool getExtendData, bool getMailbox);
  bool LoadServerFromDirectory(const std::u16string& serverName, const std::u16string& userName,
                               const std::u16string& password, CTemp sink, bool getOrg, bool getExtendData,
                               bool getMailbox);
};

// The number in a version text: after its first 8 characters ("Version "),
// the text before the first '(' read as a decimal number (0 when none).
double VersionNumberOfText(const std::u16string& versionText);

}  // namespace CDOEXProc
