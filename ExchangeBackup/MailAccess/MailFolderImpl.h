// A folder of an opened mailbox over the mail store: knows its sub-folders
// and messages, hands out their handles, writes and reads the folder record
// (MailFolderRecord.h), and offers the restore side (imports, creating and
// deleting messages and sub-folders).
//
// A folder is built open by the hierarchy walk of its mailbox
// (MailBoxImpl::RecursionEnumFolder), which builds the sub-tree below it in
// the constructor and lists its messages before it lets go of the store
// folder; from then on each operation reopens the store folder by entry id
// (FolderAccessGuard) and closes it when done.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ExchangeBackup/MailAccess/NamedLock.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Mapi/MapiInterfaces.h"

class MailMessageImpl;
class MapiMailFolder;
class MapiMailMessage;
class IMapiBuffer;
class MailFolderImpl;

// Folders by name, owned by the mailbox or folder they belong to.
using MailFolderMap = std::map<std::u16string, std::unique_ptr<MailFolderImpl>>;

class MailFolderImpl {
 public:
  MailFolderImpl(MailFolderImpl* parent, IMAPIFolder* openFolder, const std::u16string& name,
                 const std::u16string& parentPath, uint64_t estimatedSize, const std::u16string& containerClass);
  virtual ~MailFolderImpl();
  MailFolderImpl(const MailFolderImpl&) = delete;
  MailFolderImpl& operator=(const MailFolderImpl&) = delete;

  // What the listing of the messages gives (DoEnumMailMessage).
  enum ListResult {
    kListed = 0,
    kListNoFolder = -1,
    kListNoTable = -2,
    kListNoSession = -3,
    kListFault = -4,
    kListCutShort = -5,  // a batch failed: the listing ended early
  };
  // What handing out a sub-folder or message by index gives (also
  // MailBoxImpl::GetFolderItem).
  enum ItemResult {
    kItemHandedOut = 0,
    kItemOutOfRange = -1,
    kItemAtCount = -2,     // sub-folders: the index equals the count
    kItemFault = -2,       // messages: the guard caught a fault
    kItemIncomplete = -3,  // the folder or message could not be read completely
  };
  // What deleting a sub-folder or message gives (also MailBoxImpl::DeleteFolder).
  enum DeleteResult {
    kDeleted = 0,
    kDeleteNoFolder = -1,    // no open parent folder, or no handle
    kDeleteNotOffered = -1,  // the EWS kinds: nothing is deleted through the adapters
    kDeleteNotFiled = -2,    // not among the parent's folders or messages
    kDeleteNoEntryId = -3,   // its entry id could not be read or handed on
    kDeleteRefused = -4,     // the store refused
    kDeleteFault = -5,
  };
  // What reopening the store folder gives (RegetIFolder), besides the
  // session's own results.
  enum ReopenResult { kReopened = 0, kReopenNoEntryId = -1, kReopenFault = -4 };
  // What writing and reading the folder record give (SaveData, LoadData).
  enum RecordResult { kRecordDone = 0, kRecordTooSmall = -1, kRecordFailed = -2 };
  // What reading the listed messages gives (DoGatherMailMsg).
  enum GatherResult { kGathered = 0, kGatherFault = -1 };

  virtual int GetType();
  virtual MailFolderImpl* GetParent();
  virtual MapiMailFolder* GetMapiMailFolder();
  // Lists the messages, newest delivery first, in batches of 50: 0; -1 no
  // open folder; -2 no contents table; -3 no session; -5 the listing ended
  // early on a failed batch.
  virtual int DoEnumMailMessage();
  // The same listing through the store folder this object holds open (the
  // hierarchy walk's, before it lets go of it): no second open.
  int ListOpenFolder();
  virtual int DoGatherMailMsg();
  virtual int GetSubFolderCount();
  // 0; -1 index above the count; -2 index at the count; -3 the sub-folder
  // could not be opened or listed completely.
  virtual int GetSubFolderItem(int index, MapiMailFolder** folder);
  virtual MailFolderImpl* GetSubFolder(const char16_t* name);
  virtual int GetMailMessageCount();
  virtual MailMessageImpl* GetMailMessage(MapiMailMessage* record);
  // 0; -1 index out of range; -2 a fault; -3 the message's properties could
  // not be read. The message handed out last, still open, is handed out
  // again as it is.
  virtual int GetMailMessage(int index, MapiMailMessage** message);
  virtual MailMessageImpl* ImportMessageFromFile(const char16_t* path, MapiMailMessage* record);
  virtual MailMessageImpl* ImportMessageFromMemory(IMapiBuffer* buffer, MapiMailMessage* record);
  virtual MailMessageImpl* ImportMail(IMapiBuffer* buffer, int kind);
  virtual int DeleteMessage(MapiMailMessage* record);
  virtual MailFolderImpl* CreateFolder(const char16_t* name, const char16_t* comment, MapiMailFolder* templateFolder);
  virtual int DeleteFolder(MapiMailFolder* folder);
  virtual int ReleaseIFolder();
  virtual int RegetIFolder();
  virtual int SetSbinary(uint32_t size, const uint8_t* bytes);
  // The folder record into *buffer: 0; -1 when *size is below the record's
  // byte length (stored in *size); -2 a fault.
  virtual int SaveData(void** buffer, uint32_t* size);
  virtual uint64_t GetFolderSize();
  virtual bool IsMsgExsit(MapiMailMessage* record);
  static int LoadData(MapiMailFolder* folder, const void* text, uint32_t byteSize);
  // The object over a store folder just created (or opened) below parent:
  // it takes the open folder, learns its entry id and closes it. Null, with
  // the folder released, when the entry id cannot be read.
  static std::unique_ptr<MailFolderImpl> AdoptCreated(MailFolderImpl* parent, IMAPIFolder* created,
                                                      const std::u16string& name, const std::u16string& parentPath,
                                                      const std::u16string& containerClass);

  // False when the folder could not be opened or its listing failed: the
  // walk reports it instead of storing a folder with less data.
  bool IsComplete() const { return complete_; }
  void MarkIncomplete() { complete_ = false; }
  const std::vector<uint8_t>& EntryId() const { return entryId_; }
  MailFolderMap& SubFolders() { return subFolders_; }
  IMAPIFolder* OpenFolder() const { return folder_.Get(); }
  // Closes the current message and lets go of its properties
  // (MailMessageImpl::ForgetProperties): the walk has written it.
  void CloseCurrent();

 protected:
  MailFolderImpl();
  // The listing of DoEnumMailMessage over the store folder as it is held.
  int ListMessages();
  void FileGathered(MailMessageImpl* message);
  // Files a message that an import made in the store folder; the lines
  // name the failures (no message, no entry id, no object).
  MailMessageImpl* AdoptImported(IMessage* message, const char16_t* method, const int lines[3]);
  // Takes a message into the folder's keeping; Drop deletes one kept.
  MailMessageImpl* Own(std::unique_ptr<MailMessageImpl> message);
  void Drop(MailMessageImpl* message);
  // Keeps a message of a listing that reads it whole at once: listed and
  // filed as gathered under identity.
  MailMessageImpl* FileListed(std::unique_ptr<MailMessageImpl> message, uint64_t identity);

  MapiMailFolder* handle_ = nullptr;
  MailFolderImpl* parent_ = nullptr;
  vq::com::ComPtr<IMAPIFolder> folder_;
  NamedLock lock_;
  MailFolderMap subFolders_;
  // Every message object of the folder; the lists below point into it.
  std::unordered_map<MailMessageImpl*, std::unique_ptr<MailMessageImpl>> owned_;
  std::vector<MailMessageImpl*> listed_;
  // Written messages keep their identity and entry id only; the look-ups by
  // record read their properties again (MailMessageImpl::HoldProperties).
  std::map<uint64_t, MailMessageImpl*> gathered_;
  MailMessageImpl* current_ = nullptr;
  std::vector<uint8_t> entryId_;
  bool complete_ = true;
};

// Opens the folder's store folder for a scope (RegetIFolder) and closes it
// at the end (ReleaseIFolder).
class FolderAccessGuard {
 public:
  explicit FolderAccessGuard(MailFolderImpl* folder) : folder_(folder) {
    if (folder_) folder_->RegetIFolder();
  }
  ~FolderAccessGuard() {
    if (folder_) folder_->ReleaseIFolder();
  }
  FolderAccessGuard(const FolderAccessGuard&) = delete;
  FolderAccessGuard& operator=(const FolderAccessGuard&) = delete;

 private:
  MailFolderImpl* folder_;
};

// "IPF.Note" -> "IPM.Note", "IPF.Task" -> "IPM.Task", "IPF.Appointment" ->
// "IPM.Appointment", "IPF.Contact" -> "IPM.Contact" (without regard to case);
// anything else "IPM.Note".
std::u16string FolderClassToMessageClass(const std::u16string& containerClass);
