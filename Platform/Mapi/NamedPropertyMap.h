// The named properties of a store: (property set, number or name) pairs and
// the property ids from 0x8000 up that stand for them.
#pragma once

#include "Platform/Mapi/MapiTypes.h"

#include <string>
#include <vector>

namespace vq::mapi {

struct NamedProperty {
  GUID propSet;
  ULONG kind;           // MNID_ID or MNID_STRING
  LONG id;              // MNID_ID
  std::u16string name;  // MNID_STRING
};

class NamedPropertyMap {
 public:
  // The property id of the name, or 0 when unknown and create is false.
  // 0 also when the id range is used up.
  ULONG IdOf(const NamedProperty& name, bool create);
  // Places a name at a given property id (a map read from a file); false
  // when the id is outside the named range or already taken.
  bool Assign(ULONG propId, const NamedProperty& name);
  // The name behind a property id, or null.
  const NamedProperty* NameOf(ULONG propId) const;
  // Entries in id order: entry i has id 0x8000 + i; holes have kind
  // 0xFFFFFFFF.
  const std::vector<NamedProperty>& Entries() const { return entries_; }
  void Clear() { entries_.clear(); }

  // GetIDsFromNames and GetNamesFromIDs over the map, with the store's
  // results (MAPI_W_ERRORS_RETURNED when some were not found).
  HRESULT GetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags);
  HRESULT GetNamesFromIDs(LPSPropTagArray* tags, LPGUID propSet, ULONG flags, ULONG* count, LPMAPINAMEID** names) const;

 private:
  // Ids never assigned in a map read from a file are holes (kind kHole).
  static constexpr ULONG kHole = 0xFFFFFFFFu;
  std::vector<NamedProperty> entries_;
};

}  // namespace vq::mapi
