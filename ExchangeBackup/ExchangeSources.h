// What the node walk reads of its sources: the server tree of the Exchange
// manager (storage groups, databases, mailbox people and their records) and
// the mail-access handles (mailboxes, folders, messages).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ExchangeBackup/ExchangeAdmin/CCDOExMDBProc.h"
#include "ExchangeBackup/ExchangeAdmin/CCDOExManager.h"
#include "ExchangeBackup/ExchangeAdmin/CCDOExStoreGroup.h"
#include "ExchangeBackup/MailAccess/IMapiBuffer.h"
#include "ExchangeBackup/MailAccess/MapiExchange.h"
#include "ExchangeBackup/MailAccess/MapiMailBox.h"
#include "ExchangeBackup/MailAccess/MapiMailFolder.h"
#include "ExchangeBackup/MailAccess/MapiMailMessage.h"

typedef CDOEXProc::CCDOExStoreGroup StoreGroup;
typedef CDOEXProc::CCDOExMDBProc MailboxDatabase;
typedef CDOEXProc::CCDOExMailboxPerson MailboxPerson;

// A serialised server-tree record: its UTF-16 units without a terminator.
class RecordBuffer {
 public:
  RecordBuffer() = default;
  ~RecordBuffer() { delete[] data_; }
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;

  WCHAR** Out() { return &data_; }
  unsigned int* SizeOut() { return &size_; }
  const void* Data() const { return data_; }
  uint32_t Size() const { return size_; }

 private:
  WCHAR* data_ = nullptr;
  unsigned int size_ = 0;
};

// The manager's server record, whose value is the server's version text.
bool SaveServerRecord(CDOEXProc::CCDOExManager* manager, RecordBuffer* out);
std::u16string ManagerVersionText(CDOEXProc::CCDOExManager* manager);
std::u16string ManagerServerName(CDOEXProc::CCDOExManager* manager);

// The lists of the server tree; every object appended carries one reference
// for the caller, which ReleaseStores gives back.
void GetStoreGroups(CDOEXProc::CCDOExManager* manager, std::vector<StoreGroup*>* groups);
void GetMailboxDBs(CDOEXProc::CCDOExManager* manager, std::vector<MailboxDatabase*>* databases);
void GetDatabases(StoreGroup* group, std::vector<MailboxDatabase*>* databases);
void GetMailboxes(MailboxDatabase* database, std::vector<MailboxPerson*>* persons);
template <class Store>
void ReleaseStores(std::vector<Store*>* stores) {
  for (Store* store : *stores)
    if (store != nullptr) store->Release();
  stores->clear();
}

std::u16string StoreName(StoreGroup* group);
std::u16string StoreName(MailboxDatabase* database);
// The text that names the group's cluster resource.
std::u16string StoreGroupGuid(StoreGroup* group);
bool SaveStoreRecord(StoreGroup* group, RecordBuffer* out);
bool SaveStoreRecord(MailboxDatabase* database, RecordBuffer* out);
bool SaveStorePropertySet(StoreGroup* group, RecordBuffer* out);
bool SaveStorePropertySet(MailboxDatabase* database, RecordBuffer* out);

std::u16string PersonDisplayName(MailboxPerson* person);
// A person that is not a user's mailbox is not backed up.
bool PersonExcluded(MailboxPerson* person);
bool SavePersonRecord(MailboxPerson* person, RecordBuffer* out);

std::u16string FolderName(MapiMailFolder* folder);
std::u16string MessageSubject(MapiMailMessage* message);
// The message's identity within its folder (MessageID.h).
uint64_t IdentityOf(MapiMailMessage* message, const char16_t* folderName);
