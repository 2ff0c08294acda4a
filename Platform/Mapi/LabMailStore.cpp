#include "Platform/Mapi/LabMailStore.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "Platform/Lab/LabIdentity.h"
#include "Platform/Lab/LabProfile.h"
#include "Platform/Mapi/LabProperties.h"
#include "Platform/Mapi/MapiAlloc.h"
#include "Platform/Mapi/MapiCallLog.h"
#include "Platform/Mapi/MemoryTable.h"
#include "Platform/Mapi/PropValueCopy.h"
#include "Platform/Mapi/ReadyMessages.h"
#include "Platform/Win32/WideFormat.h"
#include "Platform/Win32/WideText.h"

namespace vq::mapi {

namespace {

// The provider id in store entry ids.
const uint8_t kProviderId[16] = {0x56, 0x51, 0x4c, 0x41, 0x42, 0x53, 0x54, 0x4f,
                                 0x52, 0x45, 0x00, 0x01, 0x8e, 0x3a, 0x21, 0x5c};

bool Fails(const char* call, HRESULT* hr) { return ShouldFail(call, hr); }

lab::EntryId ToEntryId(ULONG size, LPENTRYID entryId) {
  // A null pointer gives an empty id, whatever size says.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(entryId);
  return p ? lab::EntryId(p, p + size) : lab::EntryId();
}

bool IcaseEndsWith(const std::string& text, const std::string& end) {
  // Without this check the subtraction below would wrap for a text shorter than the ending.
  if (text.size() < end.size()) return false;
  return VqStrICmp(text.c_str() + (text.size() - end.size()), end.c_str()) == 0;
}

// The last "cn=" part of a distinguished name.
std::string LastCommonName(const std::string& dn) {
  std::string lower;
  // Only ASCII letters are lowered, one for one, so a position in the copy also fits the original
  // and the name keeps its own case. "/o=Lab/CN=Servers/CN=EX1" gives "EX1", and a text without
  // such a part gives an empty string.
  for (char c : dn) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  size_t at = lower.rfind("/cn=");
  return at == std::string::npos ? std::string() : dn.substr(at + 4);
}

// A message made in a folder: like the store, it keeps the display lists
// of its recipients up to date when it is saved.
class CreatedMessage : public MemoryMessage {
 public:
  // Rebuilds the three lists from the recipient rows at each save. Recipient types 1, 2 and 3 are
  // To, Cc and Bcc and select lists 0, 1 and 2, so two rows of type 1 named Ann and Bob give "Ann;
  // Bob" in the first.
  HRESULT SaveChanges(ULONG flags) override {
    std::u16string lists[3];
    for (const PropertyBag& row : Recipients()) {
      const SPropValue* type = row.Find(PR_RECIPIENT_TYPE);
      const SPropValue* name = row.Find(PR_DISPLAY_NAME_W);
      // A row without a type or name, or with a type outside 1 to 3, adds to no list.
      if (!type || !name || type->Value.l < 1 || type->Value.l > 3) continue;
      std::u16string& list = lists[type->Value.l - 1];
      if (!list.empty()) list += u"; ";
      list += VqWideView(name->Value.lpszW);
    }
    // The lists must be in the property bag before the base class saves.
    PutText(&Props(), PR_DISPLAY_TO_W, lists[0]);
    PutText(&Props(), PR_DISPLAY_CC_W, lists[1]);
    PutText(&Props(), PR_DISPLAY_BCC_W, lists[2]);
    return MemoryMessage::SaveChanges(flags);
  }
};

// The rows of a table of the model's items, each made when it is read with
// make(item, ids), then the rows made already; the world keeps the model.
template <class Item>
MemoryTable::RowMaker ModelRowsThen(std::shared_ptr<SessionWorld> world,
                                    const std::vector<std::unique_ptr<Item>>* items, std::vector<PropertyBag> made,
                                    PropertyBag (*make)(const Item&, const std::vector<ULONG>*)) {
  const size_t held = items->size();
  return [world = std::move(world), items, held, made = std::move(made), make](size_t index,
                                                                               const std::vector<ULONG>* ids) {
    return index < held ? make(*(*items)[index], ids) : made[index - held];
  };
}

// The model's items' rows of ModelRowsThen, made straight into their
// columns (the rows made already are left to the RowMaker).
template <class Item>
MemoryTable::ColumnMaker ModelColumns(const std::vector<std::unique_ptr<Item>>* items,
                                      HRESULT (*make)(const Item&, const std::vector<ULONG>&, ULONG*, LPSPropValue*)) {
  const size_t held = items->size();
  return [items, held, make](size_t index, const std::vector<ULONG>& columns, ULONG* count, LPSPropValue* values) {
    return index < held ? make(*(*items)[index], columns, count, values) : S_FALSE;
  };
}

// A folder's contents table, which tells the session's content made ahead
// which of the folder's messages it hands out, in order.
class LabContentsTable : public MemoryTable {
 public:
  LabContentsTable(std::shared_ptr<SessionWorld> world, const lab::Folder* folder, size_t rowCount, RowMaker rows,
                   ColumnMaker columns)
      : MemoryTable("contents", rowCount, std::move(rows), std::move(columns),
                    {PR_ENTRYID, PR_SUBJECT_W, PR_MESSAGE_DELIVERY_TIME}),
        world_(std::move(world)),
        folder_(folder),
        listing_(world_->Prefetcher().NewListing()) {}

  HRESULT QueryRows(LONG rowCount, ULONG flags, LPSRowSet* rows) override {
    const size_t first = cursor_;
    HRESULT hr = MemoryTable::QueryRows(rowCount, flags, rows);
    if (FAILED(hr) || cursor_ <= first) return hr;
    const auto from = View().begin() + static_cast<std::ptrdiff_t>(first);
    world_->Prefetcher().Listed(listing_, *folder_, first,
                                std::vector<size_t>(from, from + static_cast<std::ptrdiff_t>(cursor_ - first)));
    return hr;
  }

 private:
  std::shared_ptr<SessionWorld> world_;
  const lab::Folder* folder_;
  uint64_t listing_;
};

}  // namespace

SessionWorld::~SessionWorld() { StopPrefetcher(); }

ContentPrefetcher& SessionWorld::Prefetcher() {
  std::lock_guard<std::mutex> lock(prefetcherMutex_);
  if (!prefetcher_) {
    if (prefetcherEnded_) {
      // Over: later takes make their own.
      prefetcher_ = std::make_shared<ContentPrefetcher>(lab);
      prefetcher_->Stop();
    } else {
      prefetcher_ = ContentPrefetcher::ForSession(lab);
    }
  }
  return *prefetcher_;
}

void SessionWorld::StopPrefetcher() {
  std::lock_guard<std::mutex> lock(prefetcherMutex_);
  if (prefetcherEnded_ || !prefetcher_) {
    if (prefetcher_) prefetcher_->Stop();
    prefetcherEnded_ = true;
    return;
  }
  prefetcherEnded_ = true;
  // Kept for the next session, it is no longer this one's.
  if (ContentPrefetcher::EndSession(prefetcher_)) prefetcher_.reset();
}

// Layout: 4 zero bytes, the 16-byte provider id, one byte for the kind, one for the admin flag,
// then the name without a terminator. A name of 30 bytes thus gives an id of 52. Kind 1 goes with
// a store without a mailbox and kind 2 with a mailbox store. ParseStoreEntryId reads the same
// offsets, so the two must change together.
std::string MakeStoreEntryId(int kind, bool admin, const std::string& legacyDn) {
  std::string id(4, '\0');
  id.append(reinterpret_cast<const char*>(kProviderId), 16);
  id.push_back(static_cast<char>(kind));
  id.push_back(admin ? 1 : 0);
  return id + legacyDn;
}

bool ParseStoreEntryId(const void* bytes, ULONG size, int* kind, bool* admin, std::string* legacyDn) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  // 22 is the fixed part, 4 + 16 + 1 + 1, so an id of exactly that size is accepted with an empty
  // name. The first 4 bytes are not compared.
  if (!p || size < 22 || std::memcmp(p + 4, kProviderId, 16) != 0) return false;
  *kind = p[20];
  *admin = p[21] != 0;
  legacyDn->assign(reinterpret_cast<const char*>(p + 22), size - 22);
  // The outputs are already written when an unknown kind is refused, so a caller must go by the
  // result.
  return *kind == 1 || *kind == 2;
}

// Looks the id up among created folders, created messages, the lab's folders and the lab's
// messages, in that order, and opens the first match. An id found nowhere gives the same
// MAPI_E_NOT_FOUND as one whose mailbox may not be reached.
HRESULT OpenLabEntry(const std::shared_ptr<SessionWorld>& world, const lab::Mailbox* mailbox, ULONG size,
                     LPENTRYID entryId, ULONG* objectType, IUnknown** object) {
  if (!object) return MAPI_E_INVALID_PARAMETER;
  *object = nullptr;
  lab::EntryId id = ToEntryId(size, entryId);
  // With a mailbox given, only that mailbox's entries qualify. Without one, the owner must be in
  // openMailboxes, which LabStore fills and StoreLogoff empties again.
  auto open = [&](const lab::Mailbox* owner) {
    return mailbox ? owner == mailbox : world->openMailboxes.count(owner) != 0;
  };
  auto madeFolder = world->createdFolders.find(id);
  if (madeFolder != world->createdFolders.end()) {
    if (mailbox && madeFolder->second->mailbox != mailbox) return MAPI_E_NOT_FOUND;
    if (objectType) *objectType = MAPI_FOLDER;
    *object = static_cast<IMAPIFolder*>(new LabFolder(world, madeFolder->second.get()));
    return S_OK;
  }
  auto created = world->created.find(id);
  if (created != world->created.end()) {
    if (objectType) *objectType = MAPI_MESSAGE;
    // The world keeps its own reference and the caller gets another. Everyone who opens a created
    // message shares one object and sees the same properties.
    created->second->AddRef();
    *object = static_cast<IMessage*>(created->second.Get());
    return S_OK;
  }
  // The lab's own entries get a new object at each opening, so properties set through one object
  // do not show in another.
  if (const lab::Folder* folder = world->lab->FindFolder(id)) {
    if (!open(folder->mailbox)) return MAPI_E_NOT_FOUND;
    if (objectType) *objectType = MAPI_FOLDER;
    *object = static_cast<IMAPIFolder*>(new LabFolder(world, folder));
    return S_OK;
  }
  if (const lab::Message* message = world->lab->FindMessage(id)) {
    if (!message->folder || !open(message->folder->mailbox)) return MAPI_E_NOT_FOUND;
    if (objectType) *objectType = MAPI_MESSAGE;
    *object = static_cast<IMessage*>(new LabMessage(world, message));
    return S_OK;
  }
  return MAPI_E_NOT_FOUND;
}

// ---------------------------------------------------------------------------
// Properties.

template <class I>
HRESULT LabProp<I>::GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) {
  HRESULT hr = S_OK;
  if (CallsMayFail() && ShouldFail(std::string(Kind()) + "::GetProps", &hr)) {
    if (count) *count = 0;
    if (values) *values = nullptr;
    return hr;
  }
  Complete(tags);
  return bag_.GetProps(tags, count, values);
}

template <class I>
HRESULT LabProp<I>::GetPropList(ULONG, LPSPropTagArray* tags) {
  if (!tags) return MAPI_E_INVALID_PARAMETER;
  Complete(nullptr);
  return bag_.GetPropList(tags);
}

template <class I>
HRESULT LabProp<I>::SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) {
  if (problems) *problems = nullptr;
  if (count && !values) return MAPI_E_INVALID_PARAMETER;
  Complete(nullptr);
  for (ULONG i = 0; i < count; ++i) bag_.Set(values[i]);
  return S_OK;
}

template <class I>
HRESULT LabProp<I>::DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) {
  if (problems) *problems = nullptr;
  if (!tags) return MAPI_E_INVALID_PARAMETER;
  Complete(nullptr);
  for (ULONG i = 0; i < tags->cValues; ++i) bag_.Delete(tags->aulPropTag[i]);
  return S_OK;
}

// ---------------------------------------------------------------------------
// Messages.

LabMessage::LabMessage(std::shared_ptr<SessionWorld> world, const lab::Message* message)
    : world_(std::move(world)), message_(message) {}

void LabMessage::Listed() {
  if (listedMade_) return;
  listedMade_ = true;
  Props() = MessageProperties(*message_);
}

HRESULT LabMessage::Content() {
  Listed();
  if (parsed_) return loaded_;
  parsed_ = true;
  lab::LabProfile::Scope timed(lab::LabProfile::kContent);
  lab::MessageContent content;
  if (!world_->lab->ReadMessageContent(*message_, &content).ok()) {
    // The listed properties stay readable; the content cannot be copied.
    loaded_ = MAPI_E_CORRUPT_DATA;
    return loaded_;
  }
  loaded_ = FillContent(*message_, content, this);
  return loaded_;
}

MemoryMessage* LabMessage::Ready() {
  if (!readyTried_) {
    readyTried_ = true;
    lab::LabProfile::Scope timed(lab::LabProfile::kContent);
    world_->Prefetcher().Take(*message_, &ready_);
  }
  return ready_.Get();
}

HRESULT LabMessage::GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) {
  HRESULT hr = S_OK;
  if (Fails("IMessage::GetProps", &hr)) {
    if (count) *count = 0;
    if (values) *values = nullptr;
    return hr;
  }
  bool listed = tags != nullptr;
  for (ULONG i = 0; listed && i < tags->cValues; ++i) listed = IsListedProperty(tags->aulPropTag[i]);
  if (listed && !listedMade_) {
    // Nothing changed the model's values: made for just the tags asked.
    if (!count || !values) return MAPI_E_INVALID_PARAMETER;
    return GetMessageProperties(*message_, *tags, count, values);
  }
  if (!listed && !parsed_) {
    if (MemoryMessage* ready = ReadyMessages::Find(world_->lab, message_))
      return ready->GetProps(tags, flags, count, values);
    if (MemoryMessage* ready = Ready()) return ready->GetProps(tags, flags, count, values);
    Content();
  }
  Listed();
  return MemoryMessage::GetProps(tags, flags, count, values);
}

HRESULT LabMessage::SetReadFlag(ULONG flags) {
  Listed();
  return MemoryMessage::SetReadFlag(flags);
}

HRESULT LabMessage::GetPropList(ULONG flags, LPSPropTagArray* tags) {
  Content();
  return MemoryMessage::GetPropList(flags, tags);
}

HRESULT LabMessage::OpenProperty(ULONG tag, LPCIID iid, ULONG interfaceOptions, ULONG flags, IUnknown** object) {
  Content();
  return MemoryMessage::OpenProperty(tag, iid, interfaceOptions, flags, object);
}

HRESULT LabMessage::SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) {
  Content();
  return MemoryMessage::SetProps(count, values, problems);
}

HRESULT LabMessage::DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) {
  Content();
  return MemoryMessage::DeleteProps(tags, problems);
}

HRESULT LabMessage::GetAttachmentTable(ULONG flags, LPMAPITABLE* table) {
  HRESULT hr = S_OK;
  if (Fails("IMessage::GetAttachmentTable", &hr)) {
    if (table) *table = nullptr;
    return hr;
  }
  Content();
  return MemoryMessage::GetAttachmentTable(flags, table);
}

HRESULT LabMessage::OpenAttach(ULONG attachNum, LPCIID iid, ULONG flags, LPATTACH* attach) {
  HRESULT hr = S_OK;
  if (Fails("IMessage::OpenAttach", &hr)) {
    if (attach) *attach = nullptr;
    return hr;
  }
  Content();
  return MemoryMessage::OpenAttach(attachNum, iid, flags, attach);
}

HRESULT LabMessage::CreateAttach(LPCIID iid, ULONG flags, ULONG* attachNum, LPATTACH* attach) {
  Content();
  return MemoryMessage::CreateAttach(iid, flags, attachNum, attach);
}

HRESULT LabMessage::DeleteAttach(ULONG attachNum, ULONG_PTR uiParam, LPMAPIPROGRESS progress, ULONG flags) {
  Content();
  return MemoryMessage::DeleteAttach(attachNum, uiParam, progress, flags);
}

HRESULT LabMessage::GetRecipientTable(ULONG flags, LPMAPITABLE* table) {
  Content();
  return MemoryMessage::GetRecipientTable(flags, table);
}

HRESULT LabMessage::ModifyRecipients(ULONG flags, LPADRLIST recipients) {
  Content();
  return MemoryMessage::ModifyRecipients(flags, recipients);
}

HRESULT LabMessage::CopyProps(LPSPropTagArray include, ULONG_PTR uiParam, LPMAPIPROGRESS progress, LPCIID iid,
                              void* dest, ULONG flags, LPSPropProblemArray* problems) {
  Content();
  return MemoryMessage::CopyProps(include, uiParam, progress, iid, dest, flags, problems);
}

HRESULT LabMessage::CopyTo(ULONG excludeIidCount, LPCIID excludeIids, LPSPropTagArray exclude, ULONG_PTR uiParam,
                           LPMAPIPROGRESS progress, LPCIID iid, void* dest, ULONG flags,
                           LPSPropProblemArray* problems) {
  if (problems) *problems = nullptr;
  LogCallFormat("IMessage::CopyTo exclude=%u flags=0x%X", exclude ? exclude->cValues : 0u, flags);
  HRESULT hr = S_OK;
  if (Fails("IMessage::CopyTo", &hr)) return hr;
  if (MemoryMessage* ready = ReadyMessages::Find(world_->lab, message_)) {
    return ready->CopyTo(excludeIidCount, excludeIids, exclude, uiParam, progress, iid, dest, flags, problems);
  }
  if (!parsed_) {
    if (MemoryMessage* ready = Ready())
      return ready->CopyTo(excludeIidCount, excludeIids, exclude, uiParam, progress, iid, dest, flags, problems);
  }
  if (FAILED(Content())) return loaded_;
  return MemoryMessage::CopyTo(excludeIidCount, excludeIids, exclude, uiParam, progress, iid, dest, flags, problems);
}

// ---------------------------------------------------------------------------
// Folders.

LabFolder::LabFolder(std::shared_ptr<SessionWorld> world, const lab::Folder* folder)
    : world_(std::move(world)), folder_(folder) {}

void LabFolder::Complete(const SPropTagArray*) {
  // A folder opened to list its tables never reads its own properties.
  if (propertiesMade_) return;
  propertiesMade_ = true;
  bag_ = FolderProperties(*folder_);
}

HRESULT LabFolder::GetContentsTable(ULONG flags, LPMAPITABLE* table) {
  if (!table) return MAPI_E_INVALID_PARAMETER;
  *table = nullptr;
  LogCallFormat("IMAPIFolder::GetContentsTable folder=%S flags=0x%X", folder_->displayName.c_str(), flags);
  HRESULT hr = S_OK;
  if (Fails("IMAPIFolder::GetContentsTable", &hr)) return hr;
  // The folder's messages, then those made in it this session as they are now.
  std::vector<PropertyBag> created;
  for (const auto& made : world_->created) {
    const SPropValue* parent = made.second->Props().Find(PR_PARENT_ENTRYID);
    if (parent && lab::EntryId(parent->Value.bin.lpb, parent->Value.bin.lpb + parent->Value.bin.cb) == folder_->entryId)
      created.push_back(made.second->Props());
  }
  const size_t count = folder_->messages.size() + created.size();
  *table = new LabContentsTable(world_, folder_, count,
                                ModelRowsThen(world_, &folder_->messages, std::move(created), MessageProperties),
                                ModelColumns(&folder_->messages, MessageColumns));
  return S_OK;
}

HRESULT LabFolder::GetHierarchyTable(ULONG flags, LPMAPITABLE* table) {
  if (!table) return MAPI_E_INVALID_PARAMETER;
  *table = nullptr;
  HRESULT hr = S_OK;
  if (Fails("IMAPIFolder::GetHierarchyTable", &hr)) return hr;
  // The folder's children, then those made in it this session as they are now.
  std::vector<PropertyBag> created;
  for (const auto& made : world_->createdFolders)
    if (made.second->parent == folder_) created.push_back(FolderProperties(*made.second));
  const size_t count = folder_->children.size() + created.size();
  *table = new MemoryTable("hierarchy", count,
                           ModelRowsThen(world_, &folder_->children, std::move(created), FolderProperties),
                           ModelColumns(&folder_->children, FolderColumns), {PR_DISPLAY_NAME_W, PR_ENTRYID});
  return S_OK;
}

HRESULT LabFolder::OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID, ULONG flags, ULONG* objectType,
                             IUnknown** object) {
  HRESULT hr = S_OK;
  if (Fails("IMAPIFolder::OpenEntry", &hr)) {
    if (object) *object = nullptr;
    return hr;
  }
  // The id may name an entry anywhere in the folder's mailbox, not just one below this folder.
  return OpenLabEntry(world_, folder_->mailbox, entryIdSize, entryId, objectType, object);
}

HRESULT LabFolder::CreateMessage(LPCIID, ULONG flags, LPMESSAGE* message) {
  if (!message) return MAPI_E_INVALID_PARAMETER;
  *message = nullptr;
  LogCallFormat("IMAPIFolder::CreateMessage folder=%S flags=0x%X", folder_->displayName.c_str(), flags);
  HRESULT hr = S_OK;
  if (Fails("IMAPIFolder::CreateMessage", &hr)) return hr;
  if (!folder_->mailbox) return MAPI_E_NO_ACCESS;
  // A new message of the folder, with an id of its own below the folder.
  lab::EntryId id = lab::MakeEntryId(folder_->mailbox->guid, lab::EntryKind::kMessage,
                                     folder_->relativePath + "/created-" + std::to_string(++world_->createdCount));
  auto made = vq::com::ComPtr<MemoryMessage>::Adopt(new CreatedMessage());
  PutBinary(&made->Props(), PR_ENTRYID, std::string(id.begin(), id.end()));
  PutBinary(&made->Props(), PR_PARENT_ENTRYID, std::string(folder_->entryId.begin(), folder_->entryId.end()));
  world_->created[id] = made;
  made->AddRef();
  *message = made.Get();
  return S_OK;
}

HRESULT LabFolder::DeleteMessages(LPENTRYLIST messages, ULONG_PTR, LPMAPIPROGRESS, ULONG flags) {
  LogCallFormat("IMAPIFolder::DeleteMessages count=%u flags=0x%X", messages ? messages->cValues : 0u, flags);
  HRESULT hr = S_OK;
  if (Fails("IMAPIFolder::DeleteMessages", &hr)) return hr;
  if (!messages) return MAPI_E_INVALID_PARAMETER;
  // Only messages made through CreateMessage can go; the lab's own stay.
  for (ULONG i = 0; i < messages->cValues; ++i) {
    const SBinary& bin = messages->lpbin[i];
    lab::EntryId id(bin.lpb, bin.lpb + (bin.lpb ? bin.cb : 0));
    if (!world_->created.erase(id)) return MAPI_E_NO_ACCESS;
  }
  return S_OK;
}

HRESULT LabFolder::CreateFolder(ULONG folderType, LPWSTR name, LPWSTR comment, LPCIID, ULONG flags,
                                IMAPIFolder** folder) {
  if (!folder) return MAPI_E_INVALID_PARAMETER;
  *folder = nullptr;
  LogCallFormat("IMAPIFolder::CreateFolder type=%u name=%S flags=0x%X", folderType, name ? name : u"", flags);
  HRESULT hr = S_OK;
  if (Fails("IMAPIFolder::CreateFolder", &hr)) return hr;
  if (!name || !*name || !folder_->mailbox) return MAPI_E_INVALID_PARAMETER;
  std::u16string wanted(VqWideView(name));
  const lab::Folder* existing = nullptr;
  for (const auto& child : folder_->children)
    if (child->displayName == wanted) existing = child.get();
  for (const auto& made : world_->createdFolders)
    if (made.second->parent == folder_ && made.second->displayName == wanted) existing = made.second.get();
  if (existing) {
    if (!(flags & OPEN_IF_EXISTS)) return MAPI_E_COLLISION;
    *folder = new LabFolder(world_, existing);
    return S_OK;
  }
  auto made = std::make_unique<lab::Folder>();
  made->mailbox = folder_->mailbox;
  made->parent = const_cast<lab::Folder*>(folder_);
  made->displayName = wanted;
  made->hasContainerClass = false;
  made->containerClass = std::u16string();
  made->comment = comment ? std::u16string(VqWideView(comment)) : std::u16string();
  made->relativePath = (folder_->relativePath.empty() ? "" : folder_->relativePath + "/") + VqWideToUtf8(wanted);
  made->entryId = lab::MakeEntryId(folder_->mailbox->guid, lab::EntryKind::kFolder, made->relativePath);
  const lab::Folder* view = made.get();
  world_->createdFolders[made->entryId] = std::move(made);
  *folder = new LabFolder(world_, view);
  return S_OK;
}

HRESULT LabFolder::DeleteFolder(ULONG size, LPENTRYID entryId, ULONG_PTR, LPMAPIPROGRESS, ULONG flags) {
  LogCallFormat("IMAPIFolder::DeleteFolder flags=0x%X", flags);
  HRESULT hr = S_OK;
  if (Fails("IMAPIFolder::DeleteFolder", &hr)) return hr;
  lab::EntryId id = ToEntryId(size, entryId);
  auto it = world_->createdFolders.find(id);
  // Only folders made through CreateFolder can go; the lab's own stay.
  if (it == world_->createdFolders.end() || it->second->parent != folder_) return MAPI_E_NO_ACCESS;
  for (auto m = world_->created.begin(); m != world_->created.end();) {
    const SPropValue* parent = m->second->Props().Find(PR_PARENT_ENTRYID);
    bool inside = parent && lab::EntryId(parent->Value.bin.lpb, parent->Value.bin.lpb + parent->Value.bin.cb) == id;
    m = inside ? world_->created.erase(m) : std::next(m);
  }
  world_->createdFolders.erase(it);
  return S_OK;
}

HRESULT LabFolder::SaveChanges(ULONG) {
  Complete(nullptr);
  auto it = world_->createdFolders.find(folder_->entryId);
  const SPropValue* containerClass = bag_.Find(PR_CONTAINER_CLASS_W);
  if (it != world_->createdFolders.end() && containerClass) {
    it->second->containerClass = std::u16string(VqWideView(containerClass->Value.lpszW));
    it->second->hasContainerClass = true;
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// Stores.

LabStore::LabStore(std::shared_ptr<SessionWorld> world, const lab::Mailbox* mailbox, std::u16string displayName)
    : world_(std::move(world)), mailbox_(mailbox) {
  // The store's properties, set in one step.
  const std::string entryId =
      mailbox ? MakeStoreEntryId(2, true, VqWideToAnsi(mailbox->legacyDn)) : MakeStoreEntryId(1, false, "");
  SPropValue values[5] = {};
  ULONG count = 0;
  auto add = [&values, &count](ULONG tag) -> SPropValue& {
    values[count].ulPropTag = tag;
    return values[count++];
  };
  add(PR_DISPLAY_NAME_W).Value.lpszW = displayName.data();
  add(PR_OBJECT_TYPE).Value.l = MAPI_STORE;
  add(PR_DEFAULT_STORE).Value.b = mailbox == nullptr ? 1 : 0;
  SBinary& id = add(PR_ENTRYID).Value.bin;
  id.cb = static_cast<ULONG>(entryId.size());
  id.lpb = reinterpret_cast<BYTE*>(const_cast<char*>(entryId.data()));
  if (mailbox && mailbox->root) {
    SBinary& subtree = add(PR_IPM_SUBTREE_ENTRYID).Value.bin;
    subtree.cb = static_cast<ULONG>(mailbox->root->entryId.size());
    subtree.lpb = const_cast<BYTE*>(reinterpret_cast<const BYTE*>(mailbox->root->entryId.data()));
  }
  bag_.SetMany(count, values);
  if (mailbox) world_->openMailboxes.insert(mailbox);
}

void* LabStore::FindInterface(REFIID iid) {
  // The object has more than one interface base, so each cast picks the pointer that fits the
  // interface. IID_IUnknown must give the same pointer every time, because COM callers compare it
  // to tell objects apart.
  if (iid == IID_IUnknown || iid == IID_IMAPIProp || iid == IID_IMsgStore) return static_cast<IMsgStore*>(this);
  if (iid == IID_IExchangeManageStore) return static_cast<IExchangeManageStore*>(this);
  return nullptr;
}

HRESULT LabStore::OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID, ULONG flags, ULONG* objectType,
                            IUnknown** object) {
  LogCallFormat("IMsgStore::OpenEntry flags=0x%X", flags);
  HRESULT hr = S_OK;
  if (Fails("IMsgStore::OpenEntry", &hr)) {
    if (object) *object = nullptr;
    return hr;
  }
  if (!mailbox_) {
    if (object) *object = nullptr;
    return MAPI_E_NOT_FOUND;
  }
  return OpenLabEntry(world_, mailbox_, entryIdSize, entryId, objectType, object);
}

HRESULT LabStore::StoreLogoff(ULONG* flags) {
  LogCallFormat("IMsgStore::StoreLogoff flags=0x%X", flags ? *flags : 0u);
  HRESULT hr = S_OK;
  if (Fails("IMsgStore::StoreLogoff", &hr)) return hr;
  loggedOff_ = true;
  if (mailbox_) world_->openMailboxes.erase(mailbox_);
  return S_OK;
}

HRESULT LabStore::CreateStoreEntryID(LPSTR storeDn, LPSTR mailboxDn, ULONG flags, ULONG* entryIdSize,
                                     LPENTRYID* entryId) {
  LogCallFormat("IExchangeManageStore::CreateStoreEntryID store=%s mailbox=%s flags=0x%X", storeDn ? storeDn : "",
                mailboxDn ? mailboxDn : "", flags);
  if (entryId) *entryId = nullptr;
  if (entryIdSize) *entryIdSize = 0;
  HRESULT hr = S_OK;
  if (Fails("IExchangeManageStore::CreateStoreEntryID", &hr)) return hr;
  if (!storeDn || !mailboxDn || !entryIdSize || !entryId) return MAPI_E_INVALID_PARAMETER;
  // The store of the mailbox's server: ".../cn=Servers/cn=<server>/cn=Microsoft Private MDB".
  std::string store(storeDn);
  if (!IcaseEndsWith(store, "/cn=Microsoft Private MDB")) return MAPI_E_INVALID_PARAMETER;
  std::string server = LastCommonName(store.substr(0, store.size() - std::strlen("/cn=Microsoft Private MDB")));
  if (!world_->lab->FindServer(VqAnsiToWide(server))) return MAPI_E_NOT_FOUND;
  std::string id = MakeStoreEntryId(2, (flags & OPENSTORE_USE_ADMIN_PRIVILEGE) != 0, mailboxDn);
  void* block = nullptr;
  if (FAILED(hr = MAPIAllocateBuffer(static_cast<ULONG>(id.size()), &block))) return hr;
  std::memcpy(block, id.data(), id.size());
  *entryIdSize = static_cast<ULONG>(id.size());
  *entryId = static_cast<LPENTRYID>(block);
  return S_OK;
}

HRESULT LabStore::GetMailboxTable(LPSTR serverDn, LPMAPITABLE* table, ULONG flags) {
  LogCallFormat("IExchangeManageStore::GetMailboxTable server=%s flags=0x%X", serverDn ? serverDn : "", flags);
  if (!table) return MAPI_E_INVALID_PARAMETER;
  *table = nullptr;
  HRESULT hr = S_OK;
  if (Fails("IExchangeManageStore::GetMailboxTable", &hr)) return hr;
  if (!serverDn) return MAPI_E_INVALID_PARAMETER;
  const lab::Server* server = world_->lab->FindServer(VqAnsiToWide(LastCommonName(serverDn)));
  if (!server) return MAPI_E_NOT_FOUND;
  std::vector<PropertyBag> rows;
  for (const lab::Database* database : world_->lab->Databases(*server)) {
    if (database->kind != lab::DatabaseKind::kMailbox) continue;
    for (const auto& mailbox : database->mailboxes) {
      if (!mailbox->valid) continue;
      PropertyBag row;
      PutText(&row, PR_EMAIL_ADDRESS_W, mailbox->legacyDn);
      PutText(&row, PR_DISPLAY_NAME_W, mailbox->displayName);
      rows.push_back(std::move(row));
    }
  }
  *table = new MemoryTable("mailboxes", std::move(rows), {PR_EMAIL_ADDRESS_W, PR_DISPLAY_NAME_W});
  return S_OK;
}

// The LabProp methods are defined in this source file, so each interface used with the template
// needs its instantiation here, or other sources that use it would fail to link.
template class LabProp<IMAPIFolder>;
template class LabProp<IMsgStore>;
template class LabProp<IProfSect>;
template class LabProp<IABContainer>;
template class LabProp<IAddrBook>;

}  // namespace vq::mapi
