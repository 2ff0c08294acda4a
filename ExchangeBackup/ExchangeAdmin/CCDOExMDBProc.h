// A mailbox database of the server tree and the owner of its mailbox people.
#pragma once

#include <string>
#include <vector>

#include "ExchangeBackup/ExchangeAdmin/CCDOExPerson.h"
#include "ExchangeBackup/ExchangeAdmin/CCDOExStoreDBProc.h"
#include "Platform/Win32/CriticalSection.h"

namespace CDOEXProc {

class CCDOExMDBProc;
typedef CDOExPersonProc::CCDOExPerson<CCDOExMDBProc> CCDOExMailboxPerson;

typedef CCDOExStoreDBProc<IMailboxStoreDB, &CLSID_MailboxStoreDB, &IID_IMailboxStoreDB, CDOEXData::CDOExMDBData>
    CCDOExMDBBase;

class CCDOExMDBProc : public CCDOExMDBBase {
 public:
  explicit CCDOExMDBProc(CCDOExStoreGroup* group);
  CCDOExMDBProc(CCDOExStoreGroup* group, IPowerShellRunner* runner);
  CCDOExMDBProc(CCDOExManager* manager, IPowerShellRunner* runner);
  ~CCDOExMDBProc() override;

  bool Delete() override;
  // Enables (or reconnects) the mailbox of a directory user in this
  // database; the person carries one reference for the caller.
  virtual CCDOExMailboxPerson* CreateMailbox(const std::u16string& user, const std::u16string& key);

  // Appends the persons, each with one more reference.
  void GetMailboxes(std::vector<CCDOExMailboxPerson*>& persons);
  bool FindDisconnectedMailbox(const std::u16string& displayName, std::u16string* identity);
  bool CreateInStoreGroup(BSTR url, const std::u16string& name, const std::u16string& publicStore);
  bool IsReplicated() const { return replicated; }

  // Loads the database (and, with getMailbox, its persons).
  bool LoadMailboxDB(const std::u16string& identityOrUrl, CTemp sink, bool getExtendData, bool getMailbox);
  // Re-reads the database and its mailbox list.
  bool Refresh();

  // Database copies.
  bool SuspendPassiveCopies(std::vector<std::u16string>* copies);
  bool ResumeCopies(const std::vector<std::u16string>& copies);
  bool ReseedCopies(const std::vector<std::u16string>& copies);

  // The tool channel's reader of the own fields.
  CDOEXData::WideStream& ReadFrom(CDOEXData::WideStream& stream);

  // The shell's texts cut to what the database keeps: the default public
  // database after its first '\', the domain before its first '/'; the
  // former becomes the record's associated store.
  void TidyShellFields();

  // The server name of the owning manager (directly or through the group).
  std::u16string ServerName() const;
  // Takes ownership of one reference of a person loaded elsewhere.
  void AddPerson(CCDOExMailboxPerson* person);
  size_t PersonCount();

  std::u16string defaultPublicDatabase;
  std::u16string domain;
  bool recovery = false;
  bool replicated = false;
  // Set when the mailbox listing failed or a listed mailbox could not be
  // read: the database then lacks mailboxes it has.
  bool listingFailed = false;

 private:
  bool LoadFromShell(const std::u16string& identity, CTemp sink, bool getMailbox);
  bool LoadFromDirectory(const std::u16string& url, CTemp sink, bool getExtendData, bool getMailbox);
  void ListMailboxesFromShell(CTemp sink);

  CVqCriticalSection lock_;
  std::vector<CCDOExMailboxPerson*> persons_;
};

// A copy of the name in which each of ~ \ / : * ? " ' | < > is '_'.
std::u16string MakeSafeFileName(const std::u16string& name);

}  // namespace CDOEXProc
