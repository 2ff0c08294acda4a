// A storage group of Exchange 2003 and 2007: its log and system folders, its
// replication state, and its mailbox and public databases.
#pragma once

#include <string>
#include <vector>

#include "ExchangeBackup/ExchangeAdmin/CCDOExBaseProc.h"
#include "ExchangeBackup/ExchangeAdmin/CCDOExMDBProc.h"
#include "ExchangeBackup/ExchangeAdmin/CCDOExPDBProc.h"
#include "Platform/Win32/CriticalSection.h"

namespace CDOEXProc {

class CCDOExManager;

// The texts of a VARIANT array of directory URLs (elements BSTRs, or
// VARIANTs holding them); false when it is no array or its bound cannot be read.
bool ReadUrlList(const VARIANT& value, std::vector<std::u16string>* urls);

typedef CCDOExBaseProc<IStorageGroup, &CLSID_StorageGroup, &IID_IStorageGroup, CDOEXData::CDOExSGData,
                       CDOEXData::CDOExBasicData>
    CCDOExStoreGroupBase;

class CCDOExStoreGroup : public CCDOExStoreGroupBase {
 public:
  explicit CCDOExStoreGroup(CCDOExManager* manager);
  CCDOExStoreGroup(CCDOExManager* manager, IPowerShellRunner* runner);
  ~CCDOExStoreGroup() override;

  bool Delete() override;
  bool Create(BSTR url, const std::u16string& name) override;
  virtual CCDOExMDBProc* CreateMDB(const std::u16string& name, CCDOExPDBProc* publicDatabase);

  // Releases and drops what the caller's vector holds (references the caller
  // owns), then appends the mailbox databases, each with one more reference.
  void GetDatabases(std::vector<CCDOExMDBProc*>& databases);
  void GetPublicDBs(std::vector<CCDOExPDBProc*>& databases);
  bool AreAllDatabasesMounted();
  bool HasNoDatabases();
  bool IsReplicated() const { return replicated; }
  bool IsLocalReplication() const { return localReplication; }
  bool Load(bool readPrefix);
  bool SuspendCopy();
  bool ResumeCopy();
  bool UpdateCopy();
  std::u16string GetCopyStatus();
  CCDOExMDBProc* CreateMDBWithPDBName(const std::u16string& name, const std::u16string& publicDatabaseName);
  CCDOExMDBProc* CreateMDBWithGroupPDB(const std::u16string& name, const std::u16string& publicDatabaseName);
  CCDOExPDBProc* CreatePDB(const std::u16string& name, const std::u16string& folderTree);
  CCDOExPDBProc* CreatePDBInTree(const std::u16string& name, const std::u16string& folderTreeName);
  CCDOExMDBProc* NewMailboxDatabase(const std::u16string& name, const std::u16string& publicDatabase);
  CCDOExPDBProc* NewPublicDatabase(const std::u16string& name, const std::u16string& folderTreeUrl);

  bool LoadStoreGroup(const std::u16string& identityOrUrl, CTemp sink, bool getExtendData, bool getMailbox);
  CDOEXData::WideStream& ReadFrom(CDOEXData::WideStream& stream);

  CCDOExManager* Owner() const { return owner_; }
  // Takes over one reference of a database (the tool channel's loader).
  void AddDatabase(CCDOExMDBProc* database);
  void AddPublicDatabase(CCDOExPDBProc* database);

  std::u16string logFolderPath;
  std::u16string systemFolderPath;
  std::u16string logFilePrefix;
  std::u16string groupGuid;
  bool replicated = false;
  bool localReplication = false;
  // Set when a database listing failed, or a listed database (or its
  // mailbox listing) could not be read.
  bool listingFailed = false;

 private:
  bool LoadFromShell(const std::u16string& identity, CTemp sink, bool getExtendData, bool getMailbox);
  bool LoadFromDirectory(const std::u16string& url, CTemp sink, bool getExtendData, bool getMailbox);
  void ReadFilePaths();
  void ReadPrefixField();
  std::u16string DirectoryServer() const;
  // The directory address of the object `name` below `parent`.
  std::u16string DirectoryUrl(const std::u16string& name, const std::u16string& parent) const;
  // A new database of this group on the management path (its second
  // argument to CreateInStoreGroup is `with`), kept in `list`.
  template <typename Database>
  Database* CreateInGroup(CVqCriticalSection& lock, std::vector<Database*>& list, const std::u16string& name,
                          const std::u16string& with);

  CCDOExManager* owner_;
  CVqCriticalSection mailboxLock_;
  std::vector<CCDOExMDBProc*> mailboxDatabases_;
  CVqCriticalSection publicLock_;
  std::vector<CCDOExPDBProc*> publicDatabases_;
};

typedef CCDOExBaseProc<IFolderTree, &CLSID_FolderTree, &IID_IFolderTree, CDOEXData::CDOExPFTData,
                       CDOEXData::CDOExBasicData>
    CCDOExPublicFolderTreeBase;

// A public folder tree (servers without the shell) and its public stores.
class CCDOExPublicFolderTree : public CCDOExPublicFolderTreeBase {
 public:
  explicit CCDOExPublicFolderTree(CCDOExManager* manager);
  ~CCDOExPublicFolderTree() override = default;

  bool Open() override;
  void AddStore(CCDOExPDBProc* database);
  bool OpenAndLoadTree(const std::u16string& url, CTemp sink, bool loadProperties);
  CCDOExManager* Owner() const { return owner_; }

  int32_t treeType = 0;
  std::vector<std::u16string> stores;

 private:
  void ReadStoresAndType();
  CCDOExManager* owner_;
};

}  // namespace CDOEXProc
