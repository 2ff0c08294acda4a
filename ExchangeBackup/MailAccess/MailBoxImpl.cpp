#include "ExchangeBackup/MailAccess/MailBoxImpl.h"

#include <cstring>

#include "ExchangeBackup/MailAccess/CrashGuard.h"
#include "ExchangeBackup/MailAccess/MailFolderImpl.h"
#include "ExchangeBackup/MailAccess/MailLog.h"
#include "ExchangeBackup/MailAccess/Mapi4ExchangeImpl.h"
#include "ExchangeBackup/MailAccess/MapiMailBox.h"
#include "ExchangeBackup/MailAccess/MapiMailFolder.h"
#include "ExchangeBackup/MailAccess/MapiOwned.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Mapi/MapiAlloc.h"
#include "Platform/Win32/WideText.h"

namespace {

// Source lines of the guarded operations, as the crash line reports them.
constexpr int kLineDestructorFolders = 44;
constexpr int kLineDestructorHandle = 48;
constexpr int kLineDestructorSubtree = 55;
constexpr int kLineEnumHierarchyFolder = 100;
constexpr int kLineRecursionEnumFolder = 210;
constexpr int kLineCreateFolder = 304;

// A folder's estimated size: its message size plus 21 KiB per message.
uint64_t EstimatedSize(const SRow& row) {
  // A property that the store could not supply comes back under another tag and counts as 0. A
  // size of 100000 with 3 messages gives 100000 + 3 * 21504 = 164512. The count is widened before
  // the multiplication, since 200000 messages already exceed 32 bits.
  uint64_t size = 0;
  if (row.cValues > 2 && row.lpProps[2].ulPropTag == PR_MESSAGE_SIZE) size = row.lpProps[2].Value.ul;
  if (row.cValues > 3 && row.lpProps[3].ulPropTag == PR_CONTENT_COUNT)
    size += static_cast<uint64_t>(row.lpProps[3].Value.ul) * 21504u;
  return size;
}

}  // namespace

MailBoxImpl::MailBoxImpl(const std::u16string& name) : name_(name) {
  facade_ = std::make_unique<MapiMailBox>(this);
  facade_->name = name;
}

MailBoxImpl::MailBoxImpl(Mapi4ExchangeImpl* owner, IMsgStore* store, const std::string& legacyDn,
                         const std::u16string& name)
    : MailBoxImpl(name) {
  store_ = store;
  owner_ = owner;
  legacyDn_ = legacyDn;
  // A constructor cannot return a result, so the outcome of the listing is kept in this field.
  enumResult_ = EnumHierarchyFolder();
}

MailBoxImpl::MailBoxImpl(IMsgStore* store, const std::u16string& name) : MailBoxImpl(name) {
  store_ = store;
  enumResult_ = EnumHierarchyFolder();
}

MailBoxImpl::~MailBoxImpl() {
  vq::mail::Guarded(u"MailBoxImpl::~MailBoxImpl", kLineDestructorFolders, [&] { topFolders_.clear(); });
  vq::mail::Guarded(u"MailBoxImpl::~MailBoxImpl", kLineDestructorHandle, [&] { facade_.reset(); });
  vq::mail::Guarded(u"MailBoxImpl::~MailBoxImpl", kLineDestructorSubtree, [&] { ipmSubtree_.Reset(); });
}

MapiMailBox* MailBoxImpl::GetMapiMailBox() { return facade_.get(); }

int MailBoxImpl::GetFolderCount() {
  NamedLockGuard guard(&lock_, u"MailBoxImpl::GetFolderCount");
  return static_cast<int>(topFolders_.size());
}

int MailBoxImpl::GetFolderItem(int index, MapiMailFolder** folder) {
  NamedLockGuard guard(&lock_, u"MailBoxImpl::GetFolderItem");
  if (folder) *folder = nullptr;
  if (!folder || index < 0 || static_cast<size_t>(index) >= topFolders_.size()) return MailFolderImpl::kItemOutOfRange;
  auto it = topFolders_.begin();
  std::advance(it, index);
  if (!it->second->IsComplete()) return MailFolderImpl::kItemIncomplete;
  *folder = it->second->GetMapiMailFolder();
  return 0;
}

MailFolderImpl* MailBoxImpl::GetSubFolder(const char16_t* name) {
  NamedLockGuard guard(&lock_, u"MailBoxImpl::GetSubFolder");
  for (auto& entry : topFolders_) {
    MapiMailFolder* handle = entry.second->GetMapiMailFolder();
    if (handle && name && handle->name == VqWideView(name)) return entry.second.get();
  }
  return nullptr;
}

int MailBoxImpl::EnumHierarchyFolder() {
  const char16_t* method = u"MailBoxImpl::EnumHierarchyFolder";
  NamedLockGuard guard(&lock_, u"MailBoxImpl::EnumHierarchyFolder");
  return vq::mail::Guarded<int>(method, kLineEnumHierarchyFolder, kWalkFault, [&]() -> int {
    if (!store_) {
      LogNamedFailed(method, name_.c_str(), u"logon");
      return kWalkNoStore;
    }
    if (enumerated_) return 0;
    enumerated_ = 1;
    SizedSPropTagArray(1, tags) = {1, {PR_IPM_SUBTREE_ENTRYID}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    HRESULT hr = store_->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values);
    if (FAILED(hr) || !values || count < 1 || values[0].ulPropTag != PR_IPM_SUBTREE_ENTRYID) {
      LogNamedCallFailed(method, name_.c_str(), u"GetProps", hr);
      if (values) MAPIFreeBuffer(values);
      return kWalkNoSubtreeId;
    }
    ULONG type = 0;
    IUnknown* object = nullptr;
    hr = store_->OpenEntry(values[0].Value.bin.cb, reinterpret_cast<LPENTRYID>(values[0].Value.bin.lpb), nullptr,
                           MAPI_BEST_ACCESS, &type, &object);
    MAPIFreeBuffer(values);
    if (FAILED(hr) || !object) {
      LogNamedCallFailed(method, name_.c_str(), u"OpenEntry", hr);
      return kWalkNoSubtree;
    }
    ipmSubtree_ = vq::com::ComPtr<IMAPIFolder>::Adopt(static_cast<IMAPIFolder*>(object));
    return RecursionEnumFolder(ipmSubtree_.Get(), nullptr, name_, &topFolders_);
  });
}

int MailBoxImpl::RecursionEnumFolder(IMAPIFolder* folder, MailFolderImpl* parent, const std::u16string& parentPath,
                                     MailFolderMap* target) {
  const char16_t* method = u"MailBoxImpl::RecursionEnumFolder";
  return vq::mail::Guarded<int>(method, kLineRecursionEnumFolder, kWalkFault, [&]() -> int {
    if (!folder || !target) {
      LogWithout(method, u"pIMAPIFolder");
      return kWalkNoFolder;
    }
    vq::com::ComPtr<IMAPITable> table;
    HRESULT hr = folder->GetHierarchyTable(0, table.Out());
    if (FAILED(hr) || !table) {
      LogCallFailed(method, u"GetHierarchyTable", hr);
      return kWalkNoTable;
    }
    SizedSPropTagArray(5, columns) = {
        5, {PR_DISPLAY_NAME_W, PR_ENTRYID, PR_MESSAGE_SIZE, PR_CONTENT_COUNT, PR_CONTAINER_CLASS_W}};
    LPSRowSet queried = nullptr;
    hr = HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &queried);
    vq::mail::RowSetPtr rows(queried);
    table.Reset();
    if (FAILED(hr) || !rows) {
      LogCallFailed(method, u"HrQueryAllRows", hr);
      return kWalkNoRows;
    }
    bool hadFolders = !target->empty();
    // A first walk lists each new folder's messages while the folder is
    // still open from the walk, before it lets go of it.
    Mapi4ExchangeImpl* holder = Mapi4ExchangeImpl::GetInstance();
    const bool listMessages = !hadFolders && holder && holder->IsUseMapi();
    for (ULONG i = 0; i < rows->cRows; ++i) {
      const SRow& row = rows->aRow[i];
      if (row.cValues < 2 || row.lpProps[0].ulPropTag != PR_DISPLAY_NAME_W || row.lpProps[1].ulPropTag != PR_ENTRYID)
        continue;
      const SBinary& id = row.lpProps[1].Value.bin;
      if (hadFolders) {
        bool known = false;
        for (auto& entry : *target) {
          const std::vector<uint8_t>& have = entry.second->EntryId();
          if (have.size() == id.cb && (id.cb == 0 || std::memcmp(have.data(), id.lpb, id.cb) == 0)) known = true;
        }
        if (known) continue;
      }
      std::u16string name(VqWideView(row.lpProps[0].Value.lpszW));
      std::u16string containerClass;
      if (row.cValues > 4 && row.lpProps[4].ulPropTag == PR_CONTAINER_CLASS_W && row.lpProps[4].Value.lpszW)
        containerClass = VqWideView(row.lpProps[4].Value.lpszW);
      ULONG type = 0;
      IUnknown* object = nullptr;
      hr = folder->OpenEntry(id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, MAPI_BEST_ACCESS, &type, &object);
      if (FAILED(hr) || !object) {
        // Kept in the tree as a folder that failed, so the walk reports it
        // instead of leaving it out without a word.
        LogCallFailed(method, u"OpenEntry", hr);
        object = nullptr;
      }
      if (target->count(name)) {
        if (object) object->Release();
        continue;
      }
      auto made = std::make_unique<MailFolderImpl>(parent, static_cast<IMAPIFolder*>(object), name, parentPath,
                                                   EstimatedSize(row), containerClass);
      MailFolderImpl* child = made.get();
      if (!object) child->MarkIncomplete();
      (*target)[name] = std::move(made);
      child->SetSbinary(id.cb, id.lpb);
      if (listMessages && child->IsComplete() && child->ListOpenFolder() != 0) child->MarkIncomplete();
      child->ReleaseIFolder();
    }
    return 0;
  });
}

MailFolderImpl* MailBoxImpl::CreateFolder(const char16_t* name, const char16_t* comment,
                                          MapiMailFolder* templateFolder) {
  const char16_t* method = u"MailBoxImpl::CreateFolder";
  return vq::mail::Guarded<MailFolderImpl*>(method, kLineCreateFolder, nullptr, [&]() -> MailFolderImpl* {
    if (MailFolderImpl* existing = GetSubFolder(name)) {
      existing->DoGatherMailMsg();
      return existing;
    }
    NamedLockGuard guard(&lock_, u"MailBoxImpl::CreateFolder");
    if (!ipmSubtree_ || !name || !*name) {
      LogWithout(method, u"pIMAPIFolder");
      return nullptr;
    }
    IMAPIFolder* created = nullptr;
    HRESULT hr = ipmSubtree_->CreateFolder(FOLDER_GENERIC, const_cast<char16_t*>(name),
                                           const_cast<char16_t*>(comment ? comment : u""), nullptr,
                                           MAPI_UNICODE | OPEN_IF_EXISTS, &created);
    if (FAILED(hr) || !created) {
      WriteMailLog(u"%s failed CreateFolder(%s) %X\n", method, name, hr);
      return nullptr;
    }
    std::u16string containerClass = u"IPF.Note";
    if (templateFolder && !templateFolder->containerClass.empty()) containerClass = templateFolder->containerClass;
    std::unique_ptr<MailFolderImpl> folder =
        MailFolderImpl::AdoptCreated(nullptr, created, name, name_, containerClass);
    if (!folder) return nullptr;
    MailFolderImpl* made = folder.get();
    topFolders_[name] = std::move(folder);
    return made;
  });
}

int MailBoxImpl::DeleteFolder(MapiMailFolder* handle) {
  NamedLockGuard guard(&lock_, u"MailBoxImpl::DeleteFolder");
  if (!ipmSubtree_ || !handle) return MailFolderImpl::kDeleteNoFolder;
  auto it = topFolders_.begin();
  for (; it != topFolders_.end(); ++it)
    if (it->second->GetMapiMailFolder() == handle) break;
  if (it == topFolders_.end()) return MailFolderImpl::kDeleteNotFiled;
  MailFolderImpl* folder = it->second.get();
  folder->RegetIFolder();
  SizedSPropTagArray(1, tags) = {1, {PR_ENTRYID}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  HRESULT hr = folder->OpenFolder() ? folder->OpenFolder()->GetProps(reinterpret_cast<LPSPropTagArray>(&tags),
                                                                     MAPI_UNICODE, &count, &values)
                                    : MAPI_E_NOT_FOUND;
  folder->ReleaseIFolder();
  if (FAILED(hr) || !values || values[0].ulPropTag != PR_ENTRYID) {
    if (values) MAPIFreeBuffer(values);
    return MailFolderImpl::kDeleteNoEntryId;
  }
  hr = ipmSubtree_->DeleteFolder(values[0].Value.bin.cb, reinterpret_cast<LPENTRYID>(values[0].Value.bin.lpb), 0,
                                 nullptr, DEL_FOLDERS | DEL_MESSAGES);
  MAPIFreeBuffer(values);
  if (FAILED(hr)) {
    LogCallFailed(u"MailBoxImpl::DeleteFolder", u"DeleteFolder", hr);
    return MailFolderImpl::kDeleteRefused;
  }
  topFolders_.erase(it);
  return MailFolderImpl::kDeleted;
}
