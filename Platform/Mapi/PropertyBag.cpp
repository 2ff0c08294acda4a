#include "Platform/Mapi/PropertyBag.h"

#include "Platform/Mapi/MapiAlloc.h"
#include "Platform/Mapi/PropValueCopy.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vq::mapi {

PropertyBag::PropertyBag(const PropertyBag& other) { *this = other; }

PropertyBag& PropertyBag::operator=(const PropertyBag& other) {
  if (this == &other) return *this;
  Clear();
  values_.reserve(other.values_.size());
  for (LPSPropValue value : other.values_) {
    LPSPropValue copy = nullptr;
    if (SUCCEEDED(CopyPropValues(1, value, &copy))) values_.push_back(copy);
  }
  return *this;
}

PropertyBag::PropertyBag(PropertyBag&& other) noexcept : values_(std::move(other.values_)) { other.values_.clear(); }

PropertyBag& PropertyBag::operator=(PropertyBag&& other) noexcept {
  if (this == &other) return *this;
  Clear();
  values_.swap(other.values_);
  return *this;
}

PropertyBag::~PropertyBag() { Clear(); }

HRESULT PropertyBag::Set(const SPropValue& value) {
  if (PROP_TYPE(value.ulPropTag) == PT_ERROR || PROP_TYPE(value.ulPropTag) == PT_UNSPECIFIED)
    return MAPI_E_INVALID_TYPE;
  LPSPropValue copy = nullptr;
  HRESULT hr = CopyPropValues(1, &value, &copy);
  if (FAILED(hr)) return hr;
  const ULONG id = PROP_ID(value.ulPropTag);
  // Values set in id order (a copy of another bag) go to the end.
  if (values_.empty() || PROP_ID(values_.back()->ulPropTag) < id) {
    values_.push_back(copy);
    return S_OK;
  }
  auto at = values_.begin() + (Place(id) - values_.cbegin());
  if (at != values_.end() && PROP_ID((*at)->ulPropTag) == id) {
    MAPIFreeBuffer(*at);
    *at = copy;
  } else {
    values_.insert(at, copy);
  }
  return S_OK;
}

std::vector<LPSPropValue>::const_iterator PropertyBag::Place(ULONG id) const {
  return std::lower_bound(values_.begin(), values_.end(), id,
                          [](const SPropValue* value, ULONG wanted) { return PROP_ID(value->ulPropTag) < wanted; });
}

bool PropertyBag::Delete(ULONG tag) {
  auto it = Place(PROP_ID(tag));
  if (it == values_.end() || PROP_ID((*it)->ulPropTag) != PROP_ID(tag)) return false;
  MAPIFreeBuffer(*it);
  values_.erase(it);
  return true;
}

const SPropValue* PropertyBag::Find(ULONG tag) const {
  auto it = Place(PROP_ID(tag));
  if (it == values_.end() || PROP_ID((*it)->ulPropTag) != PROP_ID(tag)) return nullptr;
  if (PROP_TYPE(tag) != PT_UNSPECIFIED && (*it)->ulPropTag != tag) return nullptr;
  return *it;
}

void PropertyBag::Clear() {
  for (LPSPropValue value : values_) MAPIFreeBuffer(value);
  values_.clear();
}

std::vector<ULONG> PropertyBag::Tags() const {
  std::vector<ULONG> tags;
  tags.reserve(values_.size());
  for (const SPropValue* value : values_) tags.push_back(value->ulPropTag);
  return tags;
}

HRESULT PropertyBag::GetProps(const SPropTagArray* tags, ULONG* count, LPSPropValue* values) const {
  if (count == nullptr || values == nullptr) return MAPI_E_INVALID_PARAMETER;
  *count = 0;
  *values = nullptr;
  // The values asked for, then one block for them and all their data.
  std::vector<const SPropValue*> found;
  size_t dataBytes = 0;
  if (tags != nullptr) {
    found.reserve(tags->cValues);
    for (ULONG i = 0; i < tags->cValues; ++i) found.push_back(Find(tags->aulPropTag[i]));
  } else {
    found.assign(values_.begin(), values_.end());
  }
  for (const SPropValue* value : found)
    if (value != nullptr) dataBytes += PropValueDataSize(*value);
  LPSPropValue out = nullptr;
  uint8_t* at = nullptr;
  uint8_t* end = nullptr;
  HRESULT hr = AllocateValueBlock(static_cast<ULONG>(found.size()), dataBytes, &out, &at, &end);
  if (FAILED(hr)) return hr;
  bool missing = false;
  for (size_t i = 0; i < found.size(); ++i) {
    if (found[i] == nullptr) {
      out[i].ulPropTag = CHANGE_PROP_TYPE(tags->aulPropTag[i], PT_ERROR);
      out[i].dwAlignPad = 0;
      std::memset(&out[i].Value, 0, sizeof(out[i].Value));
      out[i].Value.err = MAPI_E_NOT_FOUND;
      missing = true;
      continue;
    }
    hr = CopyPropValueInto(&out[i], *found[i], &at, end);
    if (FAILED(hr)) {
      MAPIFreeBuffer(out);
      return hr;
    }
  }
  *count = static_cast<ULONG>(found.size());
  *values = out;
  return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT PropertyBag::GetPropList(LPSPropTagArray* tags) const {
  if (tags == nullptr) return MAPI_E_INVALID_PARAMETER;
  std::vector<ULONG> list = Tags();
  return NewTagArray(static_cast<ULONG>(list.size()), list.data(), tags);
}

}  // namespace vq::mapi
