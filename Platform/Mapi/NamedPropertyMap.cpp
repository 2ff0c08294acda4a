/*
 * Maps names to property ids and back by position alone: entry i stands for id 0x8000 + i, and no
 * id is stored. Names are either placed at a chosen id, with gaps filled by holes, or looked up
 * and appended at the end. The MAPI-style calls build their answers on these lookups. Since the
 * position is the id, removing or reordering single entries would change the meaning of ids
 * already given out.
 */
#include "Platform/Mapi/NamedPropertyMap.h"

#include "Platform/Mapi/MapiAlloc.h"
#include "Platform/Mapi/PropValueCopy.h"

#include <cstring>

namespace vq::mapi {
namespace {

// The kind picks the field that counts, and the other is ignored. Strings must match exactly,
// including case. A hole matches no MNID_ID or MNID_STRING name.
bool SameName(const NamedProperty& a, const NamedProperty& b) {
  if (a.propSet != b.propSet || a.kind != b.kind) return false;
  return a.kind == MNID_ID ? a.id == b.id : a.name == b.name;
}

}  // namespace

ULONG NamedPropertyMap::IdOf(const NamedProperty& name, bool create) {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (SameName(entries_[i], name)) return static_cast<ULONG>(MAPI_NAMED_PROP_FIRST_ID + i);
  // With 0x7FFD entries the new name still gets 0xFFFD; with 0x7FFE the answer is 0. Holes are not
  // reused.
  if (!create || entries_.size() >= 0x7FFE) return 0;
  entries_.push_back(name);
  return static_cast<ULONG>(MAPI_NAMED_PROP_FIRST_ID + entries_.size() - 1);
}

const NamedProperty* NamedPropertyMap::NameOf(ULONG propId) const {
  // Without this check the unsigned subtraction below would wrap for ordinary ids.
  if (propId < MAPI_NAMED_PROP_FIRST_ID) return nullptr;
  size_t index = propId - MAPI_NAMED_PROP_FIRST_ID;
  // The pointer leads into entries_, so it holds only until a name is added or the map is cleared.
  return index < entries_.size() && entries_[index].kind != kHole ? &entries_[index] : nullptr;
}

bool NamedPropertyMap::Assign(ULONG propId, const NamedProperty& name) {
  if (propId < MAPI_NAMED_PROP_FIRST_ID || propId > 0xFFFE || (name.kind != MNID_ID && name.kind != MNID_STRING))
    return false;
  size_t index = propId - MAPI_NAMED_PROP_FIRST_ID;
  // Only a real name blocks the id; a hole may be filled later.
  if (index < entries_.size() && entries_[index].kind != kHole) return false;
  // Placing 0x8003 in an empty map makes four entries: 0 to 2 are holes and 3 takes the name.
  if (index >= entries_.size()) entries_.resize(index + 1, NamedProperty{GUID{}, kHole, 0, {}});
  entries_[index] = name;
  return true;
}

HRESULT NamedPropertyMap::GetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags) {
  if (tags == nullptr || (count != 0 && names == nullptr)) return MAPI_E_INVALID_PARAMETER;
  *tags = nullptr;
  if (count == 0) return MAPI_E_NO_SUPPORT;  // listing every name is not offered
  // Names that stay unresolved keep this error tag, so tag i still answers name i.
  std::vector<ULONG> ids(count, PROP_TAG(PT_ERROR, 0));
  bool missing = false;
  for (ULONG i = 0; i < count; ++i) {
    const MAPINAMEID* n = names[i];
    // A malformed entry counts as not found and does not stop the rest.
    if (n == nullptr || n->lpguid == nullptr || (n->ulKind == MNID_STRING && n->Kind.lpwstrName == nullptr)) {
      missing = true;
      continue;
    }
    NamedProperty wanted{*n->lpguid, n->ulKind, n->ulKind == MNID_ID ? n->Kind.lID : 0, {}};
    if (n->ulKind == MNID_STRING) wanted.name.assign(n->Kind.lpwstrName, WideLength(n->Kind.lpwstrName));
    ULONG id = IdOf(wanted, (flags & MAPI_CREATE) != 0);
    if (id == 0) {
      missing = true;
      continue;
    }
    // The map knows ids but not types, so the caller has to put the type into the tag.
    ids[i] = PROP_TAG(PT_UNSPECIFIED, id);
  }
  HRESULT hr = NewTagArray(count, ids.data(), tags);
  if (FAILED(hr)) return hr;
  return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT NamedPropertyMap::GetNamesFromIDs(LPSPropTagArray* tags, LPGUID propSet, ULONG flags, ULONG* count,
                                          LPMAPINAMEID** names) const {
  if (tags == nullptr || *tags == nullptr || count == nullptr || names == nullptr) return MAPI_E_NO_SUPPORT;
  *count = 0;
  *names = nullptr;
  const SPropTagArray* asked = *tags;
  ULONG n = asked->cValues;
  void* block = nullptr;
  // At least one slot, so an empty request still returns a block to free.
  HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(sizeof(LPMAPINAMEID) * (n == 0 ? 1 : n)), &block);
  if (FAILED(hr)) return hr;
  LPMAPINAMEID* out = static_cast<LPMAPINAMEID*>(block);
  bool missing = false;
  for (ULONG i = 0; i < n; ++i) {
    out[i] = nullptr;
    const NamedProperty* entry = NameOf(PROP_ID(asked->aulPropTag[i]));
    // With a property set given, a name from another set is reported as missing and its slot stays
    // null.
    if (entry == nullptr || (propSet != nullptr && entry->propSet != *propSet)) {
      missing = true;
      continue;
    }
    void* item = nullptr;
    void* guid = nullptr;
    // Everything is chained to block, so one MAPIFreeBuffer releases the whole answer, here on
    // failure and later for the caller.
    if (FAILED(MAPIAllocateMore(sizeof(MAPINAMEID), block, &item)) ||
        FAILED(MAPIAllocateMore(sizeof(GUID), block, &guid))) {
      MAPIFreeBuffer(block);
      return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    LPMAPINAMEID name = static_cast<LPMAPINAMEID>(item);
    std::memcpy(guid, &entry->propSet, sizeof(GUID));
    name->lpguid = static_cast<LPGUID>(guid);
    name->ulKind = entry->kind;
    if (entry->kind == MNID_ID) {
      name->Kind.lID = entry->id;
    } else {
      void* text = nullptr;
      if (FAILED(MAPIAllocateMore(static_cast<ULONG>((entry->name.size() + 1) * sizeof(WCHAR)), block, &text))) {
        MAPIFreeBuffer(block);
        return MAPI_E_NOT_ENOUGH_MEMORY;
      }
      // The extra character copies the terminating null, as the receiver gets no length.
      std::memcpy(text, entry->name.c_str(), (entry->name.size() + 1) * sizeof(WCHAR));
      name->Kind.lpwstrName = static_cast<LPWSTR>(text);
    }
    out[i] = name;
  }
  *count = n;
  *names = out;
  // The warning is a success code: the array is valid and must be freed, but some slots are null.
  return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

}  // namespace vq::mapi
