// The node walk: the Exchange server as the image's tree of nodes.
//
//   node           kind  name                          stream 1      other
//   root           1     the server name               server record
//   storage group  2     the group's name              group record  2: property set*
//   database       3     the database's name           its record    2: property set*
//   mailbox        6     the person's display name     person record
//   folder         9     the folder's name             folder record
//   message        10    identity as decimal text      message record 10: the .msg
//   (* only while the context flag is set, which a backup task clears)
//
// Each level filters its children through the host's filter, reports the
// items that fail without stopping at them (mailboxes, folders, messages)
// and, in an incremental or differential backup, keeps what a failed
// mailbox or folder held in the base,
// tests the cancel flag before each storage group, database of the server,
// mailbox, top-level folder, message and sub-folder, looks at it once more
// after the walk, and closes its own node whether it succeeds or not.
#pragma once

#include <cstdint>
#include <string>

#include "ExchangeBackup/ClusterHandler.h"
#include "ExchangeBackup/ExchangeSources.h"
#include "ExchangeBackup/VQError.h"

class CBackupReader;
class CBackupWriter;
class CVQFilterWrapper;

// Node kinds and stream numbers of the image's tree.
enum : uint32_t {
  kNodeRoot = 1,
  kNodeStorageGroup = 2,
  kNodeDatabase = 3,
  kNodeMailbox = 6,
  kNodeFolder = 9,
  kNodeMessage = 10,
  kStreamRecord = 1,
  kStreamPropertySet = 2,
  kStreamContent = 10,
};

// Error kinds of the walk.
enum : uint32_t {
  kErrRecordNotSerialised = 0x421,
  kErrPropertySetNotSerialised = 0x422,
  kErrContentNotOpened = 0x404,
  kErrNoStores = 0x480,
  kErrMailboxNotOpened = 0x624,
  kErrDuplicateMailbox = 0x625,
  kErrSelectionMatchesNothing = 0x626,
};

// An error of the walk, stamped with the line that raises it.
inline vq::ErrorCode WalkError(uint32_t kind, uint32_t line) { return vq::MakeError(line, vq::kModuleFrame, kind); }
#define WALK_ERROR(kind) WalkError((kind), static_cast<uint32_t>(__LINE__))

class CNodeBackupBase {
 public:
  CNodeBackupBase(CBackupReader* reader, CBackupWriter* writer) : reader_(reader), writer_(writer) {}

 protected:
  // Writes a serialised record (owned by the caller) as a stream of node.
  vq::ErrorCode WriteBuffer(uint32_t node, uint32_t stream, const RecordBuffer& record, uint32_t* changed);
  static bool Cancelled();
  static CVQFilterWrapper* Filter();
  // The filter's TestName of a child under the level's path (empty at the
  // root); a child it selects is counted as reached by the selection, with
  // everything below it when the walk backs up its whole subtree.
  static bool Selects(CVQFilterWrapper* filter, const char16_t* path, const std::u16string& name,
                      bool wholeSubtree = false);
  // Keeps under node every child that the node had in the base image and
  // that this backup did not write, with its streams and its whole subtree
  // as the base holds them: a mailbox or folder that could not be read, or
  // read only in part, stays restorable from the newest backup, as an
  // unchanged message does. Nothing without a base.
  void KeepFromBase(uint32_t node);

  CBackupReader* reader_;
  CBackupWriter* writer_;
};

class CRootNodeBackup : public CNodeBackupBase {
 public:
  CRootNodeBackup(CBackupReader* reader, CBackupWriter* writer, uint32_t layoutKind)
      : CNodeBackupBase(reader, writer), layoutKind_(layoutKind) {}
  // The walk of the layout, then the root's close and the image's.
  vq::ErrorCode Backup();

 private:
  vq::ErrorCode WriteRootNode();
  vq::ErrorCode BackupStorageGroups();
  vq::ErrorCode BackupDatabases();

  CClusterHandler cluster_;
  uint32_t root_ = 0;
  uint32_t layoutKind_;
};

class CSGNodeBackup : public CNodeBackupBase {
 public:
  CSGNodeBackup(CBackupReader* reader, CBackupWriter* writer, StoreGroup* group)
      : CNodeBackupBase(reader, writer), group_(group) {}
  vq::ErrorCode Backup(uint32_t parent, bool filtered, const char16_t* name);

 private:
  vq::ErrorCode BackupDatabases(bool filtered, const char16_t* path);
  uint32_t node_ = 0;
  StoreGroup* group_;
};

class CMDBNodeBackup : public CNodeBackupBase {
 public:
  CMDBNodeBackup(CBackupReader* reader, CBackupWriter* writer, MailboxDatabase* database)
      : CNodeBackupBase(reader, writer), database_(database) {}
  vq::ErrorCode Backup(uint32_t parent, bool filtered, const char16_t* path);

 private:
  vq::ErrorCode BackupMailboxes(bool filtered, const char16_t* path);
  uint32_t node_ = 0;
  MailboxDatabase* database_;
};

class CMaiboxNodeBackup : public CNodeBackupBase {
 public:
  CMaiboxNodeBackup(CBackupReader* reader, CBackupWriter* writer, MailboxPerson* person)
      : CNodeBackupBase(reader, writer), person_(person) {}
  vq::ErrorCode Backup(uint32_t parent, bool filtered, const char16_t* path, const char16_t* name);

 private:
  vq::ErrorCode BackupMailbox(uint32_t parent, bool filtered, const char16_t* path, const char16_t* name);
  uint32_t node_ = 0;
  bool partial_ = false;  // a folder failed
  MailboxPerson* person_;
};

class CFolderNodeBackup : public CNodeBackupBase {
 public:
  CFolderNodeBackup(CBackupReader* reader, CBackupWriter* writer, MapiMailFolder* folder)
      : CNodeBackupBase(reader, writer), folder_(folder) {}
  vq::ErrorCode Backup(uint32_t parent);

 private:
  vq::ErrorCode BackupFolder(uint32_t parent);
  uint32_t node_ = 0;
  bool partial_ = false;  // a message or sub-folder failed
  MapiMailFolder* folder_;
};

class CMSGNodeBackup : public CNodeBackupBase {
 public:
  CMSGNodeBackup(CBackupReader* reader, CBackupWriter* writer, MapiMailMessage* message)
      : CNodeBackupBase(reader, writer), message_(message) {}
  // identity: the message's identity in its folder (IdentityOf); shared:
  // another message of the folder has the same identity, so this one is
  // named by its own key as well.
  vq::ErrorCode Backup(uint32_t parent, const char16_t* folderName, uint64_t identity, bool shared);

 private:
  vq::ErrorCode BackupMessage(uint32_t parent, const char16_t* folderName, uint64_t identity, bool shared);
  vq::ErrorCode WriteContent();
  uint32_t node_ = 0;
  MapiMailMessage* message_;
};
