#include "ExchangeBackup/MailAccess/MailFolderImpl.h"

#include <cstring>
#include <thread>

#include "ExchangeBackup/MailAccess/CrashGuard.h"
#include "ExchangeBackup/MailAccess/MailBoxImpl.h"
#include "ExchangeBackup/MailAccess/MailFolderRecord.h"
#include "ExchangeBackup/MailAccess/MailLog.h"
#include "ExchangeBackup/MailAccess/MailMessageImpl.h"
#include "ExchangeBackup/MailAccess/MailRecordText.h"
#include "ExchangeBackup/MailAccess/Mapi4ExchangeImpl.h"
#include "ExchangeBackup/MailAccess/MapiMailFolder.h"
#include "ExchangeBackup/MailAccess/MapiMailMessage.h"
#include "ExchangeBackup/MailAccess/MapiMsgFunction.h"
#include "ExchangeBackup/MailAccess/MapiSessionFunction.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Mapi/MapiAlloc.h"
#include "Platform/Win32/WideText.h"

namespace {

// Source lines of the guarded operations, as the crash line reports them.
constexpr int kLineConstructor = 50;
constexpr int kLineDestructorContents = 73;
constexpr int kLineDestructorHandle = 88;
constexpr int kLineReleaseIFolder = 110;
constexpr int kLineSetSbinary = 122;
constexpr int kLineRegetIFolder = 149;
constexpr int kLineDoEnumMailMessage = 228;
constexpr int kLineDoGatherMailMsg = 250;
constexpr int kLineGetMailMessageAt = 326;
constexpr int kLineGetMailMessageByRecord = 355;
constexpr int kLineIsMsgExsit = 388;
constexpr int kLineImportMessageFromFile = 433;
constexpr int kLineImportMessageFromMemory = 478;
constexpr int kLineDeleteMessage = 529;
constexpr int kLineCreateFolder = 600;
constexpr int kLineDeleteFolder = 652;
constexpr int kLineSaveData = 678;
constexpr int kLineLoadData = 697;
constexpr int kLineGetFolderSize = 783;
// Source lines named by the progress and failure lines.
constexpr int kLineGatherStart = 238;
constexpr int kLineGatherEnd = 248;
constexpr int kLineCreateFolderRefused = 556;

// Rows asked for in one QueryRows call. It bounds the size of a single row set, not the length of
// the listing.
constexpr LONG kListingBatch = 50;

// The folder whose current message is open. The walk goes through one
// folder's messages at a time, so at most one message of all folders is
// open: a folder the walk has left keeps none.
MailFolderImpl* g_folderWithOpenMessage = nullptr;

// A hash of the thread id cut to 32 bits. It tells threads apart in the log but is not the
// system's thread number.
uint32_t ThreadNumber() { return static_cast<uint32_t>(std::hash<std::thread::id>()(std::this_thread::get_id())); }

// "thread[<number>] RUN TO <method> <line>": the reading thread's progress.
void LogRunTo(const char16_t* method, int line) {
  WriteMailLog(u"thread[%d] RUN TO %s %d\r\n", ThreadNumber(), method, line);
}

// Equality down to the second; milliseconds and the day of the week are ignored. 10:15:30.000 and
// 10:15:30.450 on the same day count as the same time.
bool SameTime(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
         a.wMinute == b.wMinute && a.wSecond == b.wSecond;
}

// The entry id of an open store object, read as PR_ENTRYID.
bool ReadEntryId(IMAPIProp* object, LPSPropValue* value) {
  *value = nullptr;
  // Lets DeleteFolder pass the result of a failed reopen straight in: a null object simply reads
  // as "no id".
  if (!object) return false;
  SizedSPropTagArray(1, tags) = {1, {PR_ENTRYID}};
  ULONG count = 0;
  HRESULT hr = object->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, value);
  // GetProps can succeed as a whole and still return an error entry in place of the property, so
  // the tag has to be checked before the binary value is used.
  if (FAILED(hr) || !*value || count < 1 || (*value)[0].ulPropTag != PR_ENTRYID) {
    if (*value) MAPIFreeBuffer(*value);
    *value = nullptr;
    return false;
  }
  // On true the caller owns the buffer and must release it with MAPIFreeBuffer; on false there is
  // nothing left to free.
  return true;
}

}  // namespace

// Makes a folder with a handle but no store folder and no entry id, so RegetIFolder answers -1
// until SetSbinary is called.
MailFolderImpl::MailFolderImpl() { handle_ = new MapiMailFolder(this); }

MailFolderImpl::MailFolderImpl(MailFolderImpl* parent, IMAPIFolder* openFolder, const std::u16string& name,
                               const std::u16string& parentPath, uint64_t estimatedSize,
                               const std::u16string& containerClass)
    : parent_(parent), folder_(vq::com::ComPtr<IMAPIFolder>::Adopt(openFolder)) {
  vq::mail::Guarded(u"MailFolderImpl::MailFolderImpl", kLineConstructor, [&] {
    handle_ = new MapiMailFolder(this);
    handle_->name = name;
    handle_->fullPath = parentPath + u"\\" + name;
    handle_->estimatedSize = estimatedSize;
    handle_->containerClass = containerClass;
    Mapi4ExchangeImpl* holder = Mapi4ExchangeImpl::GetInstance();
    if (folder_ && holder && holder->IsUseMapi()) {
      if (MailBoxImpl::RecursionEnumFolder(folder_.Get(), this, handle_->fullPath, &subFolders_) != 0)
        complete_ = false;
    }
  });
}

MailFolderImpl::~MailFolderImpl() {
  if (g_folderWithOpenMessage == this) g_folderWithOpenMessage = nullptr;
  vq::mail::Guarded(u"MailFolderImpl::~MailFolderImpl", kLineDestructorContents, [&] {
    listed_.clear();
    gathered_.clear();
    current_ = nullptr;
    owned_.clear();
    subFolders_.clear();
  });
  vq::mail::Guarded(u"MailFolderImpl::~MailFolderImpl", kLineDestructorHandle, [&] {
    parent_ = nullptr;
    ReleaseIFolder();
    delete handle_;
    handle_ = nullptr;
  });
}

int MailFolderImpl::GetType() { return 1; }
MailFolderImpl* MailFolderImpl::GetParent() { return parent_; }
MapiMailFolder* MailFolderImpl::GetMapiMailFolder() { return handle_; }

int MailFolderImpl::ReleaseIFolder() {
  vq::mail::Guarded(u"MailFolderImpl::ReleaseIFolder", kLineReleaseIFolder, [&] { folder_.Reset(); });
  return 0;
}

int MailFolderImpl::SetSbinary(uint32_t size, const uint8_t* bytes) {
  vq::mail::Guarded(u"MailFolderImpl::SetSbinary", kLineSetSbinary,
                    [&] { entryId_.assign(bytes, bytes + (bytes ? size : 0)); });
  return 0;
}

int MailFolderImpl::RegetIFolder() {
  return vq::mail::Guarded<int>(u"MailFolderImpl::RegetIFolder", kLineRegetIFolder, kReopenFault, [&]() -> int {
    ReleaseIFolder();
    if (entryId_.empty()) return kReopenNoEntryId;
    IUnknown* object = nullptr;
    int opened = MapiFunction::OpenEntryOfSession(entryId_, u"MailFolderImpl::RegetIFolder", &object);
    if (opened != 0) return opened;
    folder_ = vq::com::ComPtr<IMAPIFolder>::Adopt(static_cast<IMAPIFolder*>(object));
    return 0;
  });
}

int MailFolderImpl::DoEnumMailMessage() {
  NamedLockGuard guard(&lock_, u"MailFolderImpl::DoEnumMailMessage");
  FolderAccessGuard access(this);
  return ListMessages();
}

int MailFolderImpl::ListOpenFolder() {
  NamedLockGuard guard(&lock_, u"MailFolderImpl::DoEnumMailMessage");
  return ListMessages();
}

int MailFolderImpl::ListMessages() {
  const char16_t* method = u"MailFolderImpl::DoEnumMailMessage";
  return vq::mail::Guarded<int>(method, kLineDoEnumMailMessage, kListFault, [&]() -> int {
    for (MailMessageImpl* message : listed_) {
      bool gathered = false;
      for (auto& entry : gathered_) gathered = gathered || entry.second == message;
      if (!gathered) Drop(message);
    }
    listed_.clear();
    current_ = nullptr;
    if (!folder_) {
      LogWithout(method, u"m_pIMAPIFolder");
      return kListNoFolder;
    }
    vq::com::ComPtr<IMAPITable> table;
    HRESULT hr = folder_->GetContentsTable(0, table.Out());
    if (FAILED(hr) || !table) {
      WriteMailLog(u"%s failed GetContentsTable %x\n", method, hr);
      return kListNoTable;
    }
    if (!MapiFunction::GetSession()) {
      LogWithout(method, u"session ptr");
      return kListNoSession;
    }
    SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
    table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0);
    SSortOrderSet order = {1, 0, 0, {{PR_MESSAGE_DELIVERY_TIME, TABLE_SORT_DESCEND}}};
    table->SortTable(&order, 0);
    int result = 0;
    for (;;) {
      LPSRowSet rows = nullptr;
      hr = table->QueryRows(kListingBatch, 0, &rows);
      if (FAILED(hr)) {
        // A listing cut short is this folder's failure, not a shorter folder.
        WriteMailLog(u"%s failed QueryRows %x after %d messages\n", method, hr, static_cast<int>(listed_.size()));
        result = kListCutShort;
        break;
      }
      if (!rows) break;
      ULONG count = rows->cRows;
      for (ULONG i = 0; i < count; ++i) {
        const SRow& row = rows->aRow[i];
        if (row.cValues < 1 || row.lpProps[0].ulPropTag != PR_ENTRYID) continue;
        const SBinary& id = row.lpProps[0].Value.bin;
        listed_.push_back(Own(std::make_unique<MailMessageImpl>(this, nullptr, id.cb, id.lpb)));
      }
      FreeProws(rows);
      if (count == 0) break;
    }
    return result;
  });
}

MailMessageImpl* MailFolderImpl::Own(std::unique_ptr<MailMessageImpl> message) {
  MailMessageImpl* kept = message.get();
  owned_[kept] = std::move(message);
  return kept;
}

void MailFolderImpl::Drop(MailMessageImpl* message) { owned_.erase(message); }

MailMessageImpl* MailFolderImpl::FileListed(std::unique_ptr<MailMessageImpl> message, uint64_t identity) {
  MailMessageImpl* kept = Own(std::move(message));
  gathered_[identity] = kept;
  listed_.push_back(kept);
  return kept;
}

void MailFolderImpl::FileGathered(MailMessageImpl* message) {
  auto it = gathered_.find(message->Identity());
  if (it != gathered_.end() && it->second != message) {
    // A later message of the same identity replaces the entry; the earlier
    // one stays owned through the listing (or is dropped when not listed).
    bool listed = false;
    for (MailMessageImpl* m : listed_) listed = listed || m == it->second;
    if (!listed && it->second != current_) Drop(it->second);
  }
  gathered_[message->Identity()] = message;
}

int MailFolderImpl::DoGatherMailMsg() {
  const char16_t* method = u"MailFolderImpl::DoGatherMailMsg";
  return vq::mail::Guarded<int>(method, kLineDoGatherMailMsg, kGatherFault, [&]() -> int {
    if (listed_.empty() || !gathered_.empty()) return kGathered;
    LogRunTo(method, kLineGatherStart);
    for (MailMessageImpl* message : listed_) {
      message->RegetIMessage();
      message->GatherMsgInformation();
      message->ReleaseIMessage();
      FileGathered(message);
    }
    LogRunTo(method, kLineGatherEnd);
    return kGathered;
  });
}

// Counts incomplete sub-folders too, so an index below this count can still give -3 in
// GetSubFolderItem.
int MailFolderImpl::GetSubFolderCount() {
  NamedLockGuard guard(&lock_, u"MailFolderImpl::GetSubFolderCount");
  return static_cast<int>(subFolders_.size());
}

int MailFolderImpl::GetSubFolderItem(int index, MapiMailFolder** folder) {
  NamedLockGuard guard(&lock_, u"MailFolderImpl::GetSubFolderItem");
  if (folder) *folder = nullptr;
  if (index < 0 || static_cast<size_t>(index) > subFolders_.size()) return kItemOutOfRange;
  if (static_cast<size_t>(index) == subFolders_.size() || !folder) return kItemAtCount;
  auto it = subFolders_.begin();
  std::advance(it, index);
  if (!it->second->IsComplete()) return kItemIncomplete;
  *folder = it->second->GetMapiMailFolder();
  return 0;
}

MailFolderImpl* MailFolderImpl::GetSubFolder(const char16_t* name) {
  NamedLockGuard guard(&lock_, u"MailFolderImpl::GetSubFolder");
  for (auto& entry : subFolders_) {
    MapiMailFolder* handle = entry.second->GetMapiMailFolder();
    if (handle && name && handle->name == VqWideView(name)) return entry.second.get();
  }
  return nullptr;
}

// Counts listed_ only, which is also the range of GetMailMessage by index. Imported messages are
// not included until the folder is listed again.
int MailFolderImpl::GetMailMessageCount() {
  NamedLockGuard guard(&lock_, u"MailFolderImpl::GetMailMessageCount");
  return static_cast<int>(listed_.size());
}

int MailFolderImpl::GetMailMessage(int index, MapiMailMessage** message) {
  const char16_t* method = u"MailFolderImpl::GetMailMessage";
  NamedLockGuard guard(&lock_, u"MailFolderImpl::GetMailMessage");
  return vq::mail::Guarded<int>(method, kLineGetMailMessageAt, kItemFault, [&]() -> int {
    if (message) *message = nullptr;
    if (!message || index < 0 || static_cast<size_t>(index) >= listed_.size()) return kItemOutOfRange;
    MailMessageImpl* chosen = listed_[static_cast<size_t>(index)];
    if (g_folderWithOpenMessage && g_folderWithOpenMessage != this) g_folderWithOpenMessage->CloseCurrent();
    if (current_ == chosen && chosen->OpenMessage()) {
      // Handed out again while still open: its properties are the ones just read.
      *message = chosen->GetMsgInfo();
      return 0;
    }
    if (current_ && current_ != chosen) CloseCurrent();
    current_ = nullptr;
    int opened = chosen->RegetIMessage();
    int read = opened == 0 ? chosen->GatherMsgInformation() : opened;
    if (read != 0) {
      // Handed out without its properties, the message would be stored
      // with an empty record: it is this message's failure instead.
      WriteMailLog(u"%s:%d failed %d\n", method, index, read);
      chosen->ReleaseIMessage();
      return kItemIncomplete;
    }
    FileGathered(chosen);
    current_ = chosen;
    g_folderWithOpenMessage = this;
    *message = chosen->GetMsgInfo();
    return 0;
  });
}

void MailFolderImpl::CloseCurrent() {
  if (current_) {
    // Written by the walk: what is left of it is what finds it again.
    current_->ReleaseIMessage();
    current_->ForgetProperties();
  }
  current_ = nullptr;
  if (g_folderWithOpenMessage == this) g_folderWithOpenMessage = nullptr;
}

MailMessageImpl* MailFolderImpl::GetMailMessage(MapiMailMessage* record) {
  NamedLockGuard guard(&lock_, u"MailFolderImpl::GetMailMessage");
  return vq::mail::Guarded<MailMessageImpl*>(
      u"MailFolderImpl::GetMailMessage", kLineGetMailMessageByRecord, nullptr, [&]() -> MailMessageImpl* {
        if (!record) return nullptr;
        if (record->identity) {
          auto it = gathered_.find(record->identity);
          if (it != gathered_.end()) return it->second;
        }
        for (auto& entry : gathered_) {
          entry.second->HoldProperties();
          MapiMailMessage* info = entry.second->GetMsgInfo();
          if (std::memcmp(&info->deliveryTime, &record->deliveryTime, sizeof(SYSTEMTIME)) == 0 &&
              std::memcmp(&info->submitTime, &record->submitTime, sizeof(SYSTEMTIME)) == 0 &&
              info->subject == record->subject && info->from == record->from)
            return entry.second;
        }
        return nullptr;
      });
}

bool MailFolderImpl::IsMsgExsit(MapiMailMessage* record) {
  NamedLockGuard guard(&lock_, u"MailFolderImpl::IsMsgExsit");
  return vq::mail::Guarded<bool>(u"MailFolderImpl::IsMsgExsit", kLineIsMsgExsit, false, [&]() -> bool {
    if (!record) return false;
    for (auto& entry : gathered_) {
      entry.second->HoldProperties();
      MapiMailMessage* info = entry.second->GetMsgInfo();
      if (SameTime(info->deliveryTime, record->deliveryTime) && SameTime(info->submitTime, record->submitTime) &&
          info->subject == record->subject)
        return true;
    }
    return false;
  });
}

MailMessageImpl* MailFolderImpl::AdoptImported(IMessage* message, const char16_t* method, const int lines[3]) {
  if (!message) {
    LogFailedAtLine(method, lines[0]);
    return nullptr;
  }
  LPSPropValue id = nullptr;
  if (!ReadEntryId(message, &id)) {
    LogFailedAtLine(method, lines[1]);
    message->Release();
    return nullptr;
  }
  std::unique_ptr<MailMessageImpl> made(new (std::nothrow)
                                            MailMessageImpl(this, message, id[0].Value.bin.cb, id[0].Value.bin.lpb));
  MAPIFreeBuffer(id);
  if (!made) {
    LogFailedAtLine(method, lines[2]);
    message->Release();
    return nullptr;
  }
  MailMessageImpl* imported = Own(std::move(made));
  imported->GatherMsgInformation();
  FileGathered(imported);
  imported->ReleaseIMessage();
  return imported;
}

MailMessageImpl* MailFolderImpl::ImportMessageFromFile(const char16_t* path, MapiMailMessage*) {
  const char16_t* method = u"MailFolderImpl::ImportMessageFromFile";
  NamedLockGuard guard(&lock_, method);
  FolderAccessGuard access(this);
  return vq::mail::Guarded<MailMessageImpl*>(method, kLineImportMessageFromFile, nullptr, [&]() -> MailMessageImpl* {
    static const int kLines[3] = {402, 416, 425};
    return AdoptImported(MapiFunction::LoadMsgFromFile(folder_.Get(), path), method, kLines);
  });
}

MailMessageImpl* MailFolderImpl::ImportMessageFromMemory(IMapiBuffer* buffer, MapiMailMessage*) {
  const char16_t* method = u"MailFolderImpl::ImportMessageFromMemory";
  NamedLockGuard guard(&lock_, method);
  FolderAccessGuard access(this);
  return vq::mail::Guarded<MailMessageImpl*>(method, kLineImportMessageFromMemory, nullptr, [&]() -> MailMessageImpl* {
    static const int kLines[3] = {447, 461, 470};
    return AdoptImported(MapiFunction::LoadMsgFromMemory(folder_.Get(), buffer), method, kLines);
  });
}

MailMessageImpl* MailFolderImpl::ImportMail(IMapiBuffer* buffer, int) {
  return ImportMessageFromMemory(buffer, nullptr);
}

int MailFolderImpl::DeleteMessage(MapiMailMessage* record) {
  const char16_t* method = u"MailFolderImpl::DeleteMessage";
  NamedLockGuard guard(&lock_, u"MailFolderImpl::DeleteMessage");
  FolderAccessGuard access(this);
  return vq::mail::Guarded<int>(method, kLineDeleteMessage, kDeleteFault, [&]() -> int {
    if (!folder_) return kDeleteNoFolder;
    auto it = gathered_.begin();
    for (; it != gathered_.end(); ++it)
      if (it->second->GetMsgInfo() == record) break;
    if (it == gathered_.end()) return kDeleteNotFiled;
    MailMessageImpl* message = it->second;
    void* block = nullptr;
    if (FAILED(MAPIAllocateBuffer(sizeof(ENTRYLIST), &block))) return kDeleteNoEntryId;
    ENTRYLIST* list = static_cast<ENTRYLIST*>(block);
    void* bin = nullptr;
    if (FAILED(MAPIAllocateMore(sizeof(SBinary), block, &bin))) {
      MAPIFreeBuffer(block);
      return kDeleteNoEntryId;
    }
    list->cValues = 1;
    list->lpbin = static_cast<SBinary*>(bin);
    std::vector<uint8_t> id = message->EntryId();
    list->lpbin[0].cb = static_cast<ULONG>(id.size());
    list->lpbin[0].lpb = id.data();
    HRESULT hr = folder_->DeleteMessages(list, 0, nullptr, 0);
    if (FAILED(hr)) LogFailed(method, u"DeleteMessages");
    MAPIFreeBuffer(block);
    gathered_.erase(it);
    for (size_t i = 0; i < listed_.size(); ++i)
      if (listed_[i] == message) listed_.erase(listed_.begin() + static_cast<long>(i));
    if (current_ == message) current_ = nullptr;
    Drop(message);
    return FAILED(hr) ? kDeleteRefused : kDeleted;
  });
}

MailFolderImpl* MailFolderImpl::CreateFolder(const char16_t* name, const char16_t* comment,
                                             MapiMailFolder* templateFolder) {
  const char16_t* method = u"MailFolderImpl::CreateFolder";
  NamedLockGuard guard(&lock_, u"MailFolderImpl::CreateFolder");
  FolderAccessGuard access(this);
  return vq::mail::Guarded<MailFolderImpl*>(method, kLineCreateFolder, nullptr, [&]() -> MailFolderImpl* {
    if (!folder_ || !name || !*name) {
      LogFailedAt(method, 543);
      return nullptr;
    }
    auto existing = subFolders_.find(name);
    if (existing != subFolders_.end()) return existing->second.get();
    IMAPIFolder* created = nullptr;
    HRESULT hr = folder_->CreateFolder(FOLDER_GENERIC, const_cast<char16_t*>(name),
                                       const_cast<char16_t*>(comment ? comment : u""), nullptr,
                                       MAPI_UNICODE | OPEN_IF_EXISTS, &created);
    if (FAILED(hr) || !created) {
      WriteMailLog(u"%s:%d failed %X\n", method, kLineCreateFolderRefused, hr);
      return nullptr;
    }
    std::u16string containerClass = handle_ ? handle_->containerClass : std::u16string();
    if (templateFolder && !templateFolder->containerClass.empty()) containerClass = templateFolder->containerClass;
    if (!containerClass.empty()) {
      SPropValue value{};
      value.ulPropTag = PR_CONTAINER_CLASS_W;
      value.Value.lpszW = const_cast<char16_t*>(containerClass.c_str());
      created->SetProps(1, &value, nullptr);
      created->SaveChanges(0);
    }
    // The new folder joins its siblings: folders and handles already
    // handed out stay as they are.
    std::unique_ptr<MailFolderImpl> adopted =
        AdoptCreated(this, created, name, handle_ ? handle_->fullPath : std::u16string(), containerClass);
    if (!adopted) return nullptr;
    MailFolderImpl* made = adopted.get();
    subFolders_[name] = std::move(adopted);
    // Opened if it existed: it may hold messages already.
    Mapi4ExchangeImpl* holder = Mapi4ExchangeImpl::GetInstance();
    if (holder && holder->IsUseMapi() && made->DoEnumMailMessage() != 0) made->MarkIncomplete();
    return made;
  });
}

std::unique_ptr<MailFolderImpl> MailFolderImpl::AdoptCreated(MailFolderImpl* parent, IMAPIFolder* created,
                                                             const std::u16string& name,
                                                             const std::u16string& parentPath,
                                                             const std::u16string& containerClass) {
  auto folder = std::make_unique<MailFolderImpl>(parent, created, name, parentPath, 0, containerClass);
  LPSPropValue id = nullptr;
  if (!ReadEntryId(created, &id)) return nullptr;  // the store folder goes with the object
  folder->SetSbinary(id[0].Value.bin.cb, id[0].Value.bin.lpb);
  MAPIFreeBuffer(id);
  folder->ReleaseIFolder();
  return folder;
}

int MailFolderImpl::DeleteFolder(MapiMailFolder* handle) {
  const char16_t* method = u"MailFolderImpl::DeleteFolder";
  NamedLockGuard guard(&lock_, u"MailFolderImpl::DeleteFolder");
  FolderAccessGuard access(this);
  return vq::mail::Guarded<int>(method, kLineDeleteFolder, kDeleteFault, [&]() -> int {
    if (!folder_ || !handle) return kDeleteNoFolder;
    auto it = subFolders_.begin();
    for (; it != subFolders_.end(); ++it)
      if (it->second->GetMapiMailFolder() == handle) break;
    if (it == subFolders_.end()) return kDeleteNotFiled;
    MailFolderImpl* child = it->second.get();
    child->RegetIFolder();
    LPSPropValue id = nullptr;
    bool read = ReadEntryId(child->OpenFolder(), &id);
    child->ReleaseIFolder();
    if (!read) {
      LogFailed(method, u"GetProps");
      return kDeleteNoEntryId;
    }
    HRESULT hr = folder_->DeleteFolder(id[0].Value.bin.cb, reinterpret_cast<LPENTRYID>(id[0].Value.bin.lpb), 0, nullptr,
                                       DEL_FOLDERS | DEL_MESSAGES);
    MAPIFreeBuffer(id);
    if (FAILED(hr)) {
      LogFailed(method, u"DeleteFolder");
      return kDeleteRefused;
    }
    subFolders_.erase(it);
    return kDeleted;
  });
}

int MailFolderImpl::SaveData(void** buffer, uint32_t* size) {
  return vq::mail::Guarded<int>(u"MailFolderImpl::SaveData", kLineSaveData, kRecordFailed, [&]() -> int {
    if (!size) return kRecordFailed;
    vq::mail::MailFolderRecord record;
    if (handle_) {
      record.estimatedSize = handle_->estimatedSize;
      record.fullPath = handle_->fullPath;
      record.name = handle_->name;
      record.comment = handle_->comment;
      record.containerClass = handle_->containerClass;
    }
    record.subFolderCount = static_cast<int32_t>(subFolders_.size());
    record.messageCount = static_cast<int32_t>(gathered_.size());
    return vq::mail::CopyRecordOut(record.ToText(), buffer, size);
  });
}

int MailFolderImpl::LoadData(MapiMailFolder* folder, const void* text, uint32_t byteSize) {
  return vq::mail::Guarded<int>(u"MailFolderImpl::LoadData", kLineLoadData, kRecordFailed, [&]() -> int {
    if (!folder || (!text && byteSize)) return kRecordFailed;
    vq::mail::MailFolderRecord record =
        vq::mail::MailFolderRecord::FromText(vq::mail::RecordText(text, text ? byteSize : 0));
    folder->estimatedSize = record.estimatedSize;
    folder->fullPath = record.fullPath;
    folder->name = record.name;
    folder->comment = record.comment;
    folder->containerClass = record.containerClass;
    return 0;
  });
}

uint64_t MailFolderImpl::GetFolderSize() {
  return vq::mail::Guarded<uint64_t>(u"MailFolderImpl::GetFolderSize", kLineGetFolderSize, 0, [&]() -> uint64_t {
    uint32_t size = 0;
    SaveData(nullptr, &size);
    return size + (handle_ ? handle_->estimatedSize : 0);
  });
}

std::u16string FolderClassToMessageClass(const std::u16string& containerClass) {
  static const struct {
    const char16_t* folder;
    const char16_t* message;
  } kClasses[] = {{u"IPF.Note", u"IPM.Note"},
                  {u"IPF.Task", u"IPM.Task"},
                  {u"IPF.Appointment", u"IPM.Appointment"},
                  {u"IPF.Contact", u"IPM.Contact"}};
  // The whole class name has to match: ipf.task gives IPM.Task, but IPF.Contact.Custom falls
  // through to IPM.Note.
  for (const auto& c : kClasses)
    if (VqWcsICmp(containerClass.c_str(), c.folder) == 0) return c.message;
  return u"IPM.Note";
}
