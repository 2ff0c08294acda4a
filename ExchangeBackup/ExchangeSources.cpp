/*
 * Gives the node walk one set of plain functions over the server tree and the mail handles, so
 * that it need not test each pointer itself. A null object, or a store without a record or
 * property set, yields an empty text, a false or an untouched list instead of a crash. Texts are
 * returned as copies and stay valid after their source object is gone. IdentityOf is the exception
 * and needs a real message.
 */
#include "ExchangeBackup/ExchangeSources.h"

#include "ExchangeBackup/MessageID.h"

// The serialised units end up owned by out, whose destructor frees them with delete[]; false
// covers both a missing manager and a failed save.
bool SaveServerRecord(CDOEXProc::CCDOExManager* manager, RecordBuffer* out) {
  return manager != nullptr && manager->ServerRecord().SaveToBuffer(out->Out(), out->SizeOut());
}

std::u16string ManagerVersionText(CDOEXProc::CCDOExManager* manager) {
  return manager != nullptr ? manager->ServerRecord().value : std::u16string();
}

std::u16string ManagerServerName(CDOEXProc::CCDOExManager* manager) {
  return manager != nullptr ? manager->ServerRecord().name : std::u16string();
}

// Without a manager the list keeps what it held, so a caller that reuses a vector must clear it
// first; ReleaseStores does so after giving back the references.
void GetStoreGroups(CDOEXProc::CCDOExManager* manager, std::vector<StoreGroup*>* groups) {
  if (manager != nullptr) manager->GetStoreGroups(*groups);
}

void GetMailboxDBs(CDOEXProc::CCDOExManager* manager, std::vector<MailboxDatabase*>* databases) {
  if (manager != nullptr) manager->GetMailboxDBs(*databases);
}

void GetDatabases(StoreGroup* group, std::vector<MailboxDatabase*>* databases) {
  if (group != nullptr) group->GetDatabases(*databases);
}

void GetMailboxes(MailboxDatabase* database, std::vector<MailboxPerson*>* persons) {
  if (database != nullptr) database->GetMailboxes(*persons);
}

std::u16string StoreName(StoreGroup* group) {
  return group != nullptr && group->GetRecord() != nullptr ? group->GetRecord()->name : std::u16string();
}

std::u16string StoreName(MailboxDatabase* database) {
  return database != nullptr && database->GetRecord() != nullptr ? database->GetRecord()->name : std::u16string();
}

std::u16string StoreGroupGuid(StoreGroup* group) { return group != nullptr ? group->Identity() : std::u16string(); }

// The record is tested before it is used because a group can be there without one; the caller sees
// the same false as for a failed save.
bool SaveStoreRecord(StoreGroup* group, RecordBuffer* out) {
  return group != nullptr && group->GetRecord() != nullptr &&
         group->GetRecord()->SaveToBuffer(out->Out(), out->SizeOut());
}

bool SaveStoreRecord(MailboxDatabase* database, RecordBuffer* out) {
  return database != nullptr && database->GetRecord() != nullptr &&
         database->GetRecord()->SaveToBuffer(out->Out(), out->SizeOut());
}

bool SaveStorePropertySet(StoreGroup* group, RecordBuffer* out) {
  return group != nullptr && group->GetProperties() != nullptr &&
         group->GetProperties()->SaveToBuffer(out->Out(), out->SizeOut());
}

bool SaveStorePropertySet(MailboxDatabase* database, RecordBuffer* out) {
  return database != nullptr && database->GetProperties() != nullptr &&
         database->GetProperties()->SaveToBuffer(out->Out(), out->SizeOut());
}

std::u16string PersonDisplayName(MailboxPerson* person) {
  return person != nullptr ? person->displayName : std::u16string();
}

// A null person counts as excluded, so a gap in the list is passed over rather than backed up.
bool PersonExcluded(MailboxPerson* person) { return person == nullptr || person->notUserMailbox; }

bool SavePersonRecord(MailboxPerson* person, RecordBuffer* out) {
  return person != nullptr && person->record.SaveToBuffer(out->Out(), out->SizeOut());
}

std::u16string FolderName(MapiMailFolder* folder) { return folder != nullptr ? folder->name : std::u16string(); }

std::u16string MessageSubject(MapiMailMessage* message) {
  return message != nullptr ? message->subject : std::u16string();
}

// The message must not be null; BackupMessage checks it before calling. The folder's name is one
// of the inputs, along with both times, sender, recipients and subject, so two messages that agree
// in all of these get the same identity and the caller has to tell them apart.
uint64_t IdentityOf(MapiMailMessage* message, const char16_t* folderName) {
  return MessageIdentity(folderName, message->submitTime, message->deliveryTime, message->from.c_str(),
                         message->to.c_str(), message->subject.c_str());
}
