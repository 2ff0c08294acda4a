/*
 * Flattens store objects into a wide stream, field by field. No field names are passed to the
 * stream, so the order of the calls is the format, and a reader must take the fields in the same
 * order. Each function ends with the object's record, after the object's own fields.
 */
#include "Tools/DUVEredAdaRade64/TreeWriter.h"

#include "ExchangeBackup/ExchangeAdmin/CDOExData.h"

using namespace CDOEXData;

namespace {

// The leading fields shared by mailbox and public databases; a change here shifts both formats.
template <class Database>
void WriteStoreBase(WideStream& stream, const Database& database) {
  WriteStreamString(stream, database.Identity());
  WriteStreamString(stream, database.edbFilePath);
  WriteStreamString(stream, database.secondPath);
  WriteStreamString(stream, database.logFolderPath);
  WriteStreamString(stream, database.logFilePrefix);
}

}  // namespace

void WriteStoreGroup(WideStream& stream, const CDOEXProc::CCDOExStoreGroup& group) {
  WriteStreamString(stream, group.Identity());
  WriteStreamString(stream, group.logFolderPath);
  WriteStreamString(stream, group.systemFolderPath);
  WriteStreamString(stream, group.logFilePrefix);
  WriteStreamString(stream, group.groupGuid);
  WriteStreamBool(stream, group.replicated);
  WriteStreamBool(stream, group.localReplication);
  group.GetRecord()->WriteTo(stream);
}

// The shared fields come first, then those only mailbox databases have: two strings, then two
// flags.
void WriteMailboxDatabase(WideStream& stream, const CDOEXProc::CCDOExMDBProc& database) {
  WriteStoreBase(stream, database);
  WriteStreamString(stream, database.defaultPublicDatabase);
  WriteStreamString(stream, database.domain);
  WriteStreamBool(stream, database.recovery);
  WriteStreamBool(stream, database.replicated);
  database.GetRecord()->WriteTo(stream);
}

void WritePublicDatabase(WideStream& stream, const CDOEXProc::CCDOExPDBProc& database) {
  WriteStoreBase(stream, database);
  WriteStreamString(stream, database.folderTree);
  database.GetRecord()->WriteTo(stream);
}

// Identity comes third here, whereas groups and databases start with it.
void WritePerson(WideStream& stream, const CDOEXProc::CCDOExMailboxPerson& person) {
  WriteStreamString(stream, person.displayName);
  WriteStreamString(stream, person.emailAddress);
  WriteStreamString(stream, person.identity);
  WriteStreamBool(stream, person.loaded);
  WriteStreamBool(stream, person.notUserMailbox);
  person.record.WriteTo(stream);
}
