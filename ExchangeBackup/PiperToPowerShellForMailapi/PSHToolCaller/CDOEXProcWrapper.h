// The server model over the tool channel: the manager and store objects of
// the in-process model whose operations that reach Exchange are carried out
// by the 64-bit tool, each as one XML request whose reply's records rebuild
// the tree. Lists, getters, records and reference counts stay the base
// classes' own, so a tree read through the tool looks like one read in the
// process.
#pragma once

#include <string>

#include "ExchangeBackup/ExchangeAdmin/CCDOExMDBProc.h"
#include "ExchangeBackup/ExchangeAdmin/CCDOExManager.h"
#include "ExchangeBackup/ExchangeAdmin/CCDOExPDBProc.h"
#include "ExchangeBackup/ExchangeAdmin/CCDOExPerson.h"
#include "ExchangeBackup/ExchangeAdmin/CCDOExStoreGroup.h"
#include "ExchangeBackup/ExchangeAdmin/WideStream.h"

namespace CDOEXProcWrapper {

// The record text of a reply: size / 2 UTF-16LE code units.
CDOEXData::WideStream RecordStream(const BYTE* records, DWORD size);

class CCDOExMWrapper : public CDOEXProc::CCDOExManager {
 public:
  CCDOExMWrapper();
  ~CCDOExMWrapper() override;

  // True only when every connect step that ran succeeded.
  bool Connect(std::u16string serverName, std::u16string adminName, std::u16string adminPassword, bool GetOrg,
               bool GetExtendData, bool GetMailbox) override;
  void GrantImpersonation(const std::u16string& user) override;
  CDOEXProc::CCDOExStoreGroup* CreateStoreGroup(std::u16string name) override;
  CDOEXProc::CCDOExMDBProc* CreateMDB(std::u16string name, CDOEXProc::CCDOExPDBProc* publicDatabase) override;
  CDOEXProc::CCDOExPDBProc* CreatePDB(std::u16string name) override;
};

class CCDOExSGWrapper : public CDOEXProc::CCDOExStoreGroup {
 public:
  explicit CCDOExSGWrapper(CDOEXProc::CCDOExManager* manager);
  ~CCDOExSGWrapper() override;

  CDOEXProc::CCDOExMDBProc* CreateMDB(const std::u16string& name, CDOEXProc::CCDOExPDBProc* publicDatabase) override;
  // Reads the group's databases; true only when each of them connected.
  bool ConnectSG();
};

class CCDOExMDBWrapper : public CDOEXProc::CCDOExMDBProc {
 public:
  explicit CCDOExMDBWrapper(CDOEXProc::CCDOExManager* manager);
  explicit CCDOExMDBWrapper(CDOEXProc::CCDOExStoreGroup* group);
  ~CCDOExMDBWrapper() override;

  bool Mount(LONG timeout) override;
  bool Dismount(LONG timeout) override;
  CDOEXProc::CCDOExMailboxPerson* CreateMailbox(const std::u16string& directoryName,
                                                const std::u16string& displayName) override;
  // Reads the database's mailbox persons.
  bool ConnectMDB();
  // The owning group's identity, or empty.
  std::u16string GroupIdentity() const;
};

class CCDOExPDBWrapper : public CDOEXProc::CCDOExPDBProc {
 public:
  explicit CCDOExPDBWrapper(CDOEXProc::CCDOExManager* manager);
  explicit CCDOExPDBWrapper(CDOEXProc::CCDOExStoreGroup* group);
  ~CCDOExPDBWrapper() override;

  bool Mount(LONG timeout) override;
};

// A mailbox person read from the tool. It is a person of the database model,
// so that it sits in the database's person list like one loaded in process.
template <class Database>
class CCDOExPWrapper : public CDOEXProc::CCDOExMailboxPerson {
 public:
  explicit CCDOExPWrapper(Database* database) : CDOEXProc::CCDOExMailboxPerson(database) {}
  ~CCDOExPWrapper() override = default;
};

}  // namespace CDOEXProcWrapper
