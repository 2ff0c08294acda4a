#include "Platform/Mapi/MemoryMessage.h"

#include "Platform/Mapi/MapiAlloc.h"
#include "Platform/Mapi/PropValueCopy.h"
#include "Platform/Mapi/RowTable.h"

#include <algorithm>
#include <typeinfo>

namespace vq::mapi {
namespace {

using vq::com::ComPtr;

// Frees one allocator block when it goes.
struct BufferGuard {
  // Set after the allocating call has succeeded; from then on each return path frees the block.
  void* p = nullptr;
  ~BufferGuard() { MAPIFreeBuffer(p); }
};

// Whether SetProps and ModifyRecipients keep the value: errors, objects
// and nulls are not values.
bool IsKeptValue(const SPropValue& value) {
  const ULONG type = PROP_TYPE(value.ulPropTag);
  return type != PT_ERROR && type != PT_OBJECT && type != PT_NULL;
}

// Sets the values of the array that are kept into bag in one step, and
// extra after them when given.
HRESULT SetKeptValues(PropertyBag* bag, ULONG count, const SPropValue* values, const SPropValue* extra) {
  ULONG kept = 0;
  while (kept < count && IsKeptValue(values[kept])) ++kept;
  if (kept == count && extra == nullptr) return bag->SetMany(count, values);
  std::vector<SPropValue> all(values, values + kept);
  all.reserve(count + 1);
  for (ULONG i = kept; i < count; ++i)
    if (IsKeptValue(values[i])) all.push_back(values[i]);
  if (extra != nullptr) all.push_back(*extra);
  return bag->SetMany(static_cast<ULONG>(all.size()), all.data());
}

// Matches by id and ignores the type, so excluding PR_BODY_A also excludes PR_BODY_W. A null list
// contains nothing.
bool InList(const SPropTagArray* list, ULONG tag) {
  if (list == nullptr) return false;
  for (ULONG i = 0; i < list->cValues; ++i)
    if (PROP_ID(list->aulPropTag[i]) == PROP_ID(tag)) return true;
  return false;
}

// The bag that src answers GetPropList and GetProps from, when it is an
// object of this layer whose answers are its bag's alone; else null.
const PropertyBag* HeldValues(IMAPIProp* src) {
  if (typeid(*src) == typeid(MemoryMessage)) return &dynamic_cast<MemoryMessage&>(*src).Props();
  if (typeid(*src) == typeid(MemoryAttach)) return &dynamic_cast<MemoryAttach&>(*src).Props();
  return nullptr;
}

// Maps a named property id of src to the id of the same name in dst
// (created there when missing); 0 when it cannot be mapped.
ULONG TranslateNamedId(IMAPIProp* src, IMAPIProp* dst, ULONG tag) {
  // The sized struct has the layout of SPropTagArray, which makes the cast below work for this
  // one-tag list on the stack.
  SizedSPropTagArray(1, one) = {1, {tag}};
  LPSPropTagArray asked = reinterpret_cast<LPSPropTagArray>(&one);
  ULONG count = 0;
  LPMAPINAMEID* names = nullptr;
  // FAILED lets warnings through, so an id without a name may still arrive here as a null entry.
  // The count is tested first, before names[0] is read.
  if (FAILED(src->GetNamesFromIDs(&asked, nullptr, 0, &count, &names)) || count != 1 || names[0] == nullptr) {
    MAPIFreeBuffer(names);
    return 0;
  }
  LPSPropTagArray ids = nullptr;
  HRESULT hr = dst->GetIDsFromNames(1, names, MAPI_CREATE, &ids);
  ULONG id = 0;
  // Demands S_OK, because MAPI_W_ERRORS_RETURNED would mean that the one name asked for got no id.
  // Zero can stand for failure since named ids start at 0x8000.
  if (hr == S_OK && ids != nullptr && ids->cValues == 1) id = PROP_ID(ids->aulPropTag[0]);
  MAPIFreeBuffer(ids);
  MAPIFreeBuffer(names);
  return id;
}

// The rows of a table, all columns.
HRESULT AllRows(IMAPITable* table, LPSRowSet* rows) {
  // QueryRows reads on from the table's current position, so pass a table that has just been
  // opened.
  ULONG count = 0;
  HRESULT hr = table->GetRowCount(0, &count);
  if (FAILED(hr)) return hr;
  return table->QueryRows(static_cast<LONG>(count), 0, rows);
}

// The rows of a message of this layer as ModifyRecipients takes them,
// their values read in place (they stay put until the call has copied
// them): what its recipient table's QueryRows would give.
HRESULT CopyHeldRecipients(const std::vector<PropertyBag>& recipients, IMessage* dst) {
  std::vector<std::vector<SPropValue>> values(recipients.size());
  std::vector<uint8_t> list(CbNewADRLIST(recipients.empty() ? 1 : recipients.size()));
  LPADRLIST rows = reinterpret_cast<LPADRLIST>(list.data());
  rows->cRows = static_cast<ULONG>(recipients.size());
  for (size_t r = 0; r < recipients.size(); ++r) {
    for (ULONG tag : recipients[r].Tags()) values[r].push_back(*recipients[r].Find(tag));
    rows->aRow[r].ulAdrEntryPad = 0;
    rows->aRow[r].cValues = static_cast<ULONG>(values[r].size());
    rows->aRow[r].lpProps = values[r].data();
  }
  return dst->ModifyRecipients(0, rows);
}

HRESULT CopyRecipients(IMessage* src, IMessage* dst) {
  // Onto itself, the rows are cleared before they are read: copied first.
  if (src != dst && typeid(*src) == typeid(MemoryMessage))
    return CopyHeldRecipients(dynamic_cast<MemoryMessage&>(*src).Recipients(), dst);
  ComPtr<IMAPITable> table;
  HRESULT hr = src->GetRecipientTable(MAPI_UNICODE, table.Out());
  if (FAILED(hr)) return hr;
  LPSRowSet rows = nullptr;
  hr = AllRows(table.Get(), &rows);
  if (FAILED(hr)) return hr;
  // The rows carry no named properties of their own; PR_ROWID is renumbered
  // by the destination.
  hr = dst->ModifyRecipients(0, rows);
  FreeProws(rows);
  return hr;
}

// The numbers (PR_ATTACH_NUM) of src's attachments in the order of its
// attachment table: for a message of this layer, read from the attachments
// themselves.
HRESULT AttachmentNumbers(IMessage* src, std::vector<ULONG>* numbers) {
  if (typeid(*src) == typeid(MemoryMessage)) {
    for (const auto& attachment : dynamic_cast<MemoryMessage&>(*src).Attachments()) {
      const SPropValue* num = attachment.second->Props().Find(PR_ATTACH_NUM);
      if (num != nullptr) numbers->push_back(num->Value.ul);
    }
    return S_OK;
  }
  ComPtr<IMAPITable> table;
  HRESULT hr = src->GetAttachmentTable(MAPI_UNICODE, table.Out());
  if (FAILED(hr)) return hr;
  SizedSPropTagArray(1, columns) = {1, {PR_ATTACH_NUM}};
  hr = table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0);
  LPSRowSet rows = nullptr;
  if (SUCCEEDED(hr)) hr = AllRows(table.Get(), &rows);
  if (FAILED(hr)) return hr;
  for (ULONG i = 0; i < rows->cRows; ++i) {
    const SPropValue& num = rows->aRow[i].lpProps[0];
    if (num.ulPropTag == PR_ATTACH_NUM) numbers->push_back(num.Value.ul);
  }
  FreeProws(rows);
  return S_OK;
}

HRESULT CopyAttachments(IMessage* src, IMessage* dst) {
  std::vector<ULONG> numbers;
  HRESULT hr = AttachmentNumbers(src, &numbers);
  if (FAILED(hr)) return hr;
  for (ULONG number : numbers) {
    if (FAILED(hr)) break;
    ComPtr<IAttach> from;
    ComPtr<IAttach> to;
    ULONG newNum = 0;
    hr = src->OpenAttach(number, nullptr, MAPI_BEST_ACCESS, from.Out());
    if (SUCCEEDED(hr)) hr = dst->CreateAttach(nullptr, 0, &newNum, to.Out());
    if (FAILED(hr)) break;
    // Objects are not copied as values; the embedded message follows below.
    SizedSPropTagArray(1, skip) = {1, {PR_ATTACH_NUM}};
    hr = CopyProperties(from.Get(), to.Get(), reinterpret_cast<LPSPropTagArray>(&skip), nullptr);
    ComPtr<IUnknown> innerFrom;
    if (SUCCEEDED(hr) && SUCCEEDED(from->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, innerFrom.Out()))) {
      ComPtr<IUnknown> innerTo;
      hr = to->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY, innerTo.Out());
      if (SUCCEEDED(hr)) {
        hr = CopyMessage(static_cast<IMessage*>(innerFrom.Get()), static_cast<IMessage*>(innerTo.Get()), nullptr);
        if (SUCCEEDED(hr)) static_cast<IMessage*>(innerTo.Get())->SaveChanges(0);
      }
    }
    if (SUCCEEDED(hr)) hr = to->SaveChanges(0);
  }
  return hr;
}

}  // namespace

// ---------------------------------------------------------------------------

template <class Interface>
PropObjectT<Interface>::PropObjectT(std::shared_ptr<NamedPropertyMap> names) : names_(std::move(names)) {
  // Objects that belong together pass the same map, so one id means the same name in each. A
  // message created without one starts its own.
  if (!names_) names_ = std::make_shared<NamedPropertyMap>();
}

// No extended error details are kept: the null result with S_OK says so.
template <class Interface>
HRESULT PropObjectT<Interface>::GetLastError(HRESULT, ULONG, LPMAPIERROR* error) {
  if (error != nullptr) *error = nullptr;
  return S_OK;
}

// SetProps and DeleteProps have already changed the bag by now, so what saving means is left to
// OnSaveChanges.
template <class Interface>
HRESULT PropObjectT<Interface>::SaveChanges(ULONG flags) {
  return OnSaveChanges(flags);
}

template <class Interface>
HRESULT PropObjectT<Interface>::GetProps(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* values) {
  return props_.GetProps(tags, count, values);
}

template <class Interface>
HRESULT PropObjectT<Interface>::GetPropList(ULONG, LPSPropTagArray* tags) {
  return props_.GetPropList(tags);
}

// The default for objects without sub-objects. MemoryAttach has its own version for embedded
// messages.
template <class Interface>
HRESULT PropObjectT<Interface>::OpenProperty(ULONG, LPCIID, ULONG, ULONG, IUnknown** object) {
  if (object != nullptr) *object = nullptr;
  return MAPI_E_NO_SUPPORT;
}

template <class Interface>
HRESULT PropObjectT<Interface>::SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) {
  if (problems != nullptr) *problems = nullptr;
  if (count != 0 && values == nullptr) return MAPI_E_INVALID_PARAMETER;
  return SetKeptValues(&props_, count, values, nullptr);
}

// Deleting a property that is not there is not reported; the call still returns S_OK.
template <class Interface>
HRESULT PropObjectT<Interface>::DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) {
  if (problems != nullptr) *problems = nullptr;
  if (tags == nullptr) return MAPI_E_INVALID_PARAMETER;
  for (ULONG i = 0; i < tags->cValues; ++i) props_.Delete(tags->aulPropTag[i]);
  return S_OK;
}

// Copies properties alone. The caller must pass dest as an Interface pointer, because a void
// pointer carries no type to check here. MemoryMessage overrides this to bring recipients and
// attachments along.
template <class Interface>
HRESULT PropObjectT<Interface>::CopyTo(ULONG, LPCIID, LPSPropTagArray exclude, ULONG_PTR, LPMAPIPROGRESS, LPCIID,
                                       void* dest, ULONG, LPSPropProblemArray* problems) {
  if (problems != nullptr) *problems = nullptr;
  if (dest == nullptr) return MAPI_E_INVALID_PARAMETER;
  return CopyProperties(this, static_cast<IMAPIProp*>(static_cast<Interface*>(dest)), exclude, nullptr);
}

template <class Interface>
HRESULT PropObjectT<Interface>::CopyProps(LPSPropTagArray include, ULONG_PTR, LPMAPIPROGRESS, LPCIID, void* dest, ULONG,
                                          LPSPropProblemArray* problems) {
  if (problems != nullptr) *problems = nullptr;
  if (dest == nullptr || include == nullptr) return MAPI_E_INVALID_PARAMETER;
  return CopyProperties(this, static_cast<IMAPIProp*>(static_cast<Interface*>(dest)), nullptr, include);
}

template <class Interface>
HRESULT PropObjectT<Interface>::GetNamesFromIDs(LPSPropTagArray* tags, LPGUID propSet, ULONG flags, ULONG* count,
                                                LPMAPINAMEID** names) {
  return names_->GetNamesFromIDs(tags, propSet, flags, count, names);
}

template <class Interface>
HRESULT PropObjectT<Interface>::GetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags) {
  return names_->GetIDsFromNames(count, names, flags, tags);
}

// The member templates are defined in this source file, so each interface used elsewhere needs its
// instantiation here or linking fails.
template class PropObjectT<IAttach>;
template class PropObjectT<IMessage>;

// ---------------------------------------------------------------------------

HRESULT MemoryAttach::OpenProperty(ULONG tag, LPCIID iid, ULONG, ULONG flags, IUnknown** object) {
  if (object == nullptr) return MAPI_E_INVALID_PARAMETER;
  *object = nullptr;
  if (PROP_ID(tag) != PROP_ID(PR_ATTACH_DATA_OBJ) || iid == nullptr || *iid != IID_IMessage) return MAPI_E_NO_SUPPORT;
  if (!embedded_) {
    if ((flags & MAPI_CREATE) == 0) return MAPI_E_NOT_FOUND;
    embedded_ = ComPtr<IMessage>::Adopt(new MemoryMessage(Names()));
  }
  embedded_->AddRef();
  *object = embedded_.Get();
  return S_OK;
}

// The cast holds because OpenProperty stores a MemoryMessage here. The result is borrowed: no
// reference is added.
MemoryMessage* MemoryAttach::Embedded() const { return static_cast<MemoryMessage*>(embedded_.Get()); }

// ---------------------------------------------------------------------------

HRESULT MemoryMessage::CopyTo(ULONG, LPCIID, LPSPropTagArray exclude, ULONG_PTR, LPMAPIPROGRESS, LPCIID iid, void* dest,
                              ULONG, LPSPropProblemArray* problems) {
  if (problems != nullptr) *problems = nullptr;
  if (dest == nullptr) return MAPI_E_INVALID_PARAMETER;
  if (iid != nullptr && *iid != IID_IMessage) return MAPI_E_INTERFACE_NOT_SUPPORTED;
  return CopyMessage(this, static_cast<IMessage*>(dest), exclude);
}

HRESULT MemoryMessage::GetAttachmentTable(ULONG, LPMAPITABLE* table) {
  if (table == nullptr) return MAPI_E_INVALID_PARAMETER;
  std::vector<PropertyBag> rows;
  for (const auto& [num, attach] : attachments_) {
    // Every value but the attachment's data, which is not copied at all.
    const PropertyBag& props = attach->Props();
    std::vector<SPropValue> values;
    values.reserve(props.Count());
    for (ULONG tag : props.Tags())
      if (PROP_ID(tag) != PROP_ID(PR_ATTACH_DATA_BIN)) values.push_back(*props.Find(tag));
    PropertyBag row;
    row.SetMany(static_cast<ULONG>(values.size()), values.data());
    rows.push_back(std::move(row));
  }
  *table = new RowTable(std::move(rows));
  return S_OK;
}

HRESULT MemoryMessage::OpenAttach(ULONG attachNum, LPCIID, ULONG, LPATTACH* attach) {
  if (attach == nullptr) return MAPI_E_INVALID_PARAMETER;
  *attach = nullptr;
  auto it = attachments_.find(attachNum);
  if (it == attachments_.end()) return MAPI_E_NOT_FOUND;
  it->second->AddRef();
  *attach = it->second.Get();
  return S_OK;
}

// Returns a borrowed pointer: the map owns the attachment, which is listed at once, before any
// SaveChanges.
MemoryAttach* MemoryMessage::AddAttachment() {
  ULONG num = nextAttachNum_++;
  auto attach = ComPtr<MemoryAttach>::Adopt(new MemoryAttach(Names()));
  SPropValue numValue{};
  numValue.ulPropTag = PR_ATTACH_NUM;
  numValue.Value.ul = num;
  attach->Props().Set(numValue);
  MemoryAttach* raw = attach.Get();
  attachments_[num] = std::move(attach);
  return raw;
}

// Overwrites a row id that the caller's row may bring along, so ids handed out by the counter stay
// distinct.
void MemoryMessage::AddRecipient(PropertyBag row) {
  SPropValue rowId{};
  rowId.ulPropTag = PR_ROWID;
  rowId.Value.ul = nextRowId_++;
  row.Set(rowId);
  recipients_.push_back(std::move(row));
}

HRESULT MemoryMessage::CreateAttach(LPCIID, ULONG, ULONG* attachNum, LPATTACH* attach) {
  if (attach == nullptr) return MAPI_E_INVALID_PARAMETER;
  MemoryAttach* created = AddAttachment();
  // AddAttachment has just moved the counter on by one, so the number it used is one less.
  if (attachNum != nullptr) *attachNum = nextAttachNum_ - 1;
  created->AddRef();
  *attach = created;
  return S_OK;
}

HRESULT MemoryMessage::DeleteAttach(ULONG attachNum, ULONG_PTR, LPMAPIPROGRESS, ULONG) {
  // Drops the message's reference. A caller that still holds the attachment can go on using it.
  return attachments_.erase(attachNum) != 0 ? S_OK : MAPI_E_NOT_FOUND;
}

HRESULT MemoryMessage::GetRecipientTable(ULONG, LPMAPITABLE* table) {
  if (table == nullptr) return MAPI_E_INVALID_PARAMETER;
  *table = new RowTable(recipients_);
  return S_OK;
}

HRESULT MemoryMessage::ModifyRecipients(ULONG flags, LPADRLIST list) {
  if (list == nullptr) return MAPI_E_INVALID_PARAMETER;
  auto rowIdOf = [](const SRow& row) -> const SPropValue* {
    for (ULONG i = 0; i < row.cValues; ++i)
      if (row.lpProps[i].ulPropTag == PR_ROWID) return &row.lpProps[i];
    return nullptr;
  };
  auto findRow = [this](ULONG rowId) {
    return std::find_if(recipients_.begin(), recipients_.end(), [rowId](const PropertyBag& bag) {
      const SPropValue* id = bag.Find(PR_ROWID);
      return id != nullptr && id->Value.ul == rowId;
    });
  };
  if ((flags & (MODRECIP_ADD | MODRECIP_MODIFY | MODRECIP_REMOVE)) == 0) {
    recipients_.clear();
    nextRowId_ = 0;
    flags = MODRECIP_ADD;
  }
  for (ULONG r = 0; r < list->cRows; ++r) {
    const SRow& row = list->aRow[r];
    if (row.cValues != 0 && row.lpProps == nullptr) return MAPI_E_INVALID_PARAMETER;
    if (flags & MODRECIP_REMOVE) {
      const SPropValue* id = rowIdOf(row);
      if (id == nullptr) return MAPI_E_INVALID_PARAMETER;
      auto it = findRow(id->Value.ul);
      if (it != recipients_.end()) recipients_.erase(it);
      continue;
    }
    if (flags & MODRECIP_MODIFY) {
      const SPropValue* id = rowIdOf(row);
      auto it = id != nullptr ? findRow(id->Value.ul) : recipients_.end();
      if (it != recipients_.end()) {
        PropertyBag bag;
        HRESULT hr = SetKeptValues(&bag, row.cValues, row.lpProps, nullptr);
        if (FAILED(hr)) return hr;
        *it = std::move(bag);
        continue;
      }
    }
    SPropValue rowId{};
    rowId.ulPropTag = PR_ROWID;
    rowId.Value.ul = nextRowId_++;
    PropertyBag bag;
    HRESULT hr = SetKeptValues(&bag, row.cValues, row.lpProps, &rowId);
    if (FAILED(hr)) return hr;
    recipients_.push_back(std::move(bag));
  }
  return S_OK;
}

// An in-memory message has no transport to send it.
HRESULT MemoryMessage::SubmitMessage(ULONG) { return MAPI_E_NO_SUPPORT; }

HRESULT MemoryMessage::SetReadFlag(ULONG) {
  const SPropValue* flags = Props().Find(PR_MESSAGE_FLAGS);
  SPropValue value{};
  value.ulPropTag = PR_MESSAGE_FLAGS;
  // Keeps the other bits, and treats a missing property as 0: flags 0x18 become 0x19.
  value.Value.ul = (flags != nullptr ? flags->Value.ul : 0) | MSGFLAG_READ;
  return Props().Set(value);
}

// ---------------------------------------------------------------------------

HRESULT CopyProperties(IMAPIProp* src, IMAPIProp* dst, const SPropTagArray* exclude, const SPropTagArray* include) {
  if (src == nullptr || dst == nullptr) return MAPI_E_INVALID_PARAMETER;
  const PropertyBag* held = HeldValues(src);
  BufferGuard list;
  std::vector<ULONG> heldTags;
  const ULONG* wanted = nullptr;
  ULONG wantedCount = 0;
  if (include != nullptr) {
    wanted = include->aulPropTag;
    wantedCount = include->cValues;
  } else if (held != nullptr) {
    heldTags = held->Tags();
    wanted = heldTags.data();
    wantedCount = static_cast<ULONG>(heldTags.size());
  } else {
    LPSPropTagArray tags = nullptr;
    HRESULT hr = src->GetPropList(MAPI_UNICODE, &tags);
    if (FAILED(hr)) return hr;
    list.p = tags;
    wanted = tags->aulPropTag;
    wantedCount = tags->cValues;
  }
  std::vector<ULONG> kept;
  for (ULONG i = 0; i < wantedCount; ++i) {
    ULONG tag = wanted[i];
    if (InList(exclude, tag) || PROP_TYPE(tag) == PT_OBJECT) continue;
    kept.push_back(tag);
  }
  if (kept.empty()) return S_OK;
  ULONG count = 0;
  LPSPropValue values = nullptr;
  BufferGuard valuesGuard;
  std::vector<SPropValue> inPlace;
  if (held != nullptr) {
    // Read in place: the values stay where they are until SetProps has
    // copied them, as GetProps would have answered them.
    inPlace.resize(kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
      const SPropValue* found = held->Find(kept[i]);
      if (found != nullptr) {
        inPlace[i] = *found;
      } else {
        SetNotFound(&inPlace[i], kept[i]);
      }
    }
    count = static_cast<ULONG>(inPlace.size());
    values = inPlace.data();
  } else {
    BufferGuard keptTags;
    LPSPropTagArray keptArray = nullptr;
    HRESULT hr = NewTagArray(static_cast<ULONG>(kept.size()), kept.data(), &keptArray);
    if (FAILED(hr)) return hr;
    keptTags.p = keptArray;
    hr = src->GetProps(keptArray, MAPI_UNICODE, &count, &values);
    if (FAILED(hr)) return hr;
    valuesGuard.p = values;
  }
  for (ULONG i = 0; i < count; ++i) {
    ULONG id = PROP_ID(values[i].ulPropTag);
    if (id >= MAPI_NAMED_PROP_FIRST_ID && PROP_TYPE(values[i].ulPropTag) != PT_ERROR) {
      ULONG mapped = TranslateNamedId(src, dst, values[i].ulPropTag);
      values[i].ulPropTag = mapped != 0 ? PROP_TAG(PROP_TYPE(values[i].ulPropTag), mapped) : PROP_TAG(PT_ERROR, id);
    }
  }
  return dst->SetProps(count, values, nullptr);
}

// Runs in steps and stops at the first that fails, leaving the earlier ones in dst. Naming
// PR_MESSAGE_RECIPIENTS or PR_MESSAGE_ATTACHMENTS in exclude skips that step. dst is not saved
// here.
HRESULT CopyMessage(IMessage* src, IMessage* dst, const SPropTagArray* exclude) {
  if (src == nullptr || dst == nullptr) return MAPI_E_INVALID_PARAMETER;
  HRESULT hr = CopyProperties(src, dst, exclude, nullptr);
  if (SUCCEEDED(hr) && !InList(exclude, PR_MESSAGE_RECIPIENTS)) hr = CopyRecipients(src, dst);
  if (SUCCEEDED(hr) && !InList(exclude, PR_MESSAGE_ATTACHMENTS)) hr = CopyAttachments(src, dst);
  return hr;
}

}  // namespace vq::mapi
