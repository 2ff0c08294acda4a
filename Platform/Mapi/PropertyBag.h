// The properties of one object, owned, one value per property id.
#pragma once

#include "Platform/Mapi/MapiTypes.h"

#include <vector>

namespace vq::mapi {

class PropertyBag {
 public:
  PropertyBag() = default;
  PropertyBag(const PropertyBag& other);
  PropertyBag& operator=(const PropertyBag& other);
  // A move hands the values over without copying them.
  PropertyBag(PropertyBag&& other) noexcept;
  PropertyBag& operator=(PropertyBag&& other) noexcept;
  ~PropertyBag();

  // Stores a copy of value, replacing any value of the same id.
  HRESULT Set(const SPropValue& value);
  // As Set for each value in turn, up to the first that fails; the copies
  // share one block, which goes with the last of them.
  HRESULT SetMany(ULONG count, const SPropValue* values);
  // Drops the value of the tag's id; false when there was none.
  bool Delete(ULONG tag);
  // The value of the tag's id when its type matches (PT_UNSPECIFIED matches
  // any type; PT_STRING8 and PT_UNICODE are not converted), else null.
  const SPropValue* Find(ULONG tag) const;
  void Clear();

  size_t Count() const { return values_.size(); }
  // Tags in ascending id order.
  std::vector<ULONG> Tags() const;

  // GetProps over the bag: tags null gives every value; a missing tag gives
  // PT_ERROR/MAPI_E_NOT_FOUND and the result MAPI_W_ERRORS_RETURNED.
  HRESULT GetProps(const SPropTagArray* tags, ULONG* count, LPSPropValue* values) const;
  HRESULT GetPropList(LPSPropTagArray* tags) const;

 private:
  // The values set together by one call, with their data.
  struct Block;
  // A value and the block that holds it.
  struct Held {
    LPSPropValue value;
    Block* block;
  };

  // The place of id's value, or where it would go.
  std::vector<Held>::const_iterator Place(ULONG id) const;
  // Puts one copied value in its place, replacing any of its id.
  void Put(Held held);
  static void Release(const Held& held);

  std::vector<Held> values_;  // in ascending property id order
};

}  // namespace vq::mapi
