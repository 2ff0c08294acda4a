#include "Platform/Mapi/PropertyBag.h"

#include "Platform/Mapi/MapiAlloc.h"
#include "Platform/Mapi/PropValueCopy.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vq::mapi {

// The count of a block's values still in a bag; the values and their
// data follow it.
struct PropertyBag::Block {
  size_t values;
};

namespace {

// Room for the count, the values after it aligned as they need.
constexpr size_t kBlockHead = 16;

}  // namespace

static_assert(sizeof(size_t) <= kBlockHead && alignof(SPropValue) <= kBlockHead);

PropertyBag::PropertyBag(const PropertyBag& other) { *this = other; }

PropertyBag& PropertyBag::operator=(const PropertyBag& other) {
  if (this == &other) return *this;
  Clear();
  std::vector<SPropValue> values;
  values.reserve(other.values_.size());
  for (const Held& held : other.values_) values.push_back(*held.value);
  SetMany(static_cast<ULONG>(values.size()), values.data());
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

void PropertyBag::Release(const Held& held) {
  if (--held.block->values == 0) MAPIFreeBuffer(held.block);
}

HRESULT PropertyBag::Set(const SPropValue& value) { return SetMany(1, &value); }

HRESULT PropertyBag::SetMany(ULONG count, const SPropValue* values) {
  if (count == 0) return S_OK;
  if (values == nullptr) return MAPI_E_INVALID_PARAMETER;
  size_t dataBytes = 0;
  for (ULONG i = 0; i < count; ++i) dataBytes += PropValueDataSize(values[i]);
  const size_t head = kBlockHead + sizeof(SPropValue) * count;
  if (dataBytes > 0xFFFFFFFFu - head) return MAPI_E_NOT_ENOUGH_MEMORY;
  void* memory = nullptr;
  // Every byte read is written by the copies: not cleared first.
  HRESULT hr = AllocateUncleared(static_cast<ULONG>(head + dataBytes), &memory);
  if (FAILED(hr)) return hr;
  Block* block = static_cast<Block*>(memory);
  auto* copies = reinterpret_cast<LPSPropValue>(static_cast<uint8_t*>(memory) + kBlockHead);
  uint8_t* at = static_cast<uint8_t*>(memory) + head;
  uint8_t* end = at + dataBytes;
  ULONG copied = 0;
  for (; copied < count; ++copied) {
    const ULONG type = PROP_TYPE(values[copied].ulPropTag);
    if (type == PT_ERROR || type == PT_UNSPECIFIED) {
      hr = MAPI_E_INVALID_TYPE;
      break;
    }
    hr = CopyPropValueInto(&copies[copied], values[copied], &at, end);
    if (FAILED(hr)) break;
  }
  if (copied == 0) {
    MAPIFreeBuffer(memory);
    return hr;
  }
  // Counted first: a later value of an id replaces an earlier one of this
  // block, which must not free the block under the rest.
  block->values = copied;
  values_.reserve(values_.size() + copied);
  for (ULONG i = 0; i < copied; ++i) Put(Held{&copies[i], block});
  return hr;
}

void PropertyBag::Put(Held held) {
  const ULONG id = PROP_ID(held.value->ulPropTag);
  // Values set in id order (a copy of another bag) go to the end.
  if (values_.empty() || PROP_ID(values_.back().value->ulPropTag) < id) {
    values_.push_back(held);
    return;
  }
  auto at = values_.begin() + (Place(id) - values_.cbegin());
  if (at != values_.end() && PROP_ID(at->value->ulPropTag) == id) {
    Release(*at);
    *at = held;
  } else {
    values_.insert(at, held);
  }
}

std::vector<PropertyBag::Held>::const_iterator PropertyBag::Place(ULONG id) const {
  return std::lower_bound(values_.begin(), values_.end(), id,
                          [](const Held& held, ULONG wanted) { return PROP_ID(held.value->ulPropTag) < wanted; });
}

bool PropertyBag::Delete(ULONG tag) {
  auto it = Place(PROP_ID(tag));
  if (it == values_.end() || PROP_ID(it->value->ulPropTag) != PROP_ID(tag)) return false;
  Release(*it);
  values_.erase(it);
  return true;
}

const SPropValue* PropertyBag::Find(ULONG tag) const {
  auto it = Place(PROP_ID(tag));
  if (it == values_.end() || PROP_ID(it->value->ulPropTag) != PROP_ID(tag)) return nullptr;
  if (PROP_TYPE(tag) != PT_UNSPECIFIED && it->value->ulPropTag != tag) return nullptr;
  return it->value;
}

void PropertyBag::Clear() {
  for (const Held& held : values_) Release(held);
  values_.clear();
}

std::vector<ULONG> PropertyBag::Tags() const {
  std::vector<ULONG> tags;
  tags.reserve(values_.size());
  for (const Held& held : values_) tags.push_back(held.value->ulPropTag);
  return tags;
}

HRESULT PropertyBag::GetProps(const SPropTagArray* tags, ULONG* count, LPSPropValue* values) const {
  if (count == nullptr || values == nullptr) return MAPI_E_INVALID_PARAMETER;
  *count = 0;
  *values = nullptr;
  // The values asked for, then one block for them and all their data.
  std::vector<const SPropValue*> found;
  if (tags != nullptr) {
    found.reserve(tags->cValues);
    for (ULONG i = 0; i < tags->cValues; ++i) found.push_back(Find(tags->aulPropTag[i]));
  } else {
    found.reserve(values_.size());
    for (const Held& held : values_) found.push_back(held.value);
  }
  bool missing = false;
  HRESULT hr = CopyFoundValues(static_cast<ULONG>(found.size()), found.data(), tags ? tags->aulPropTag : nullptr,
                               values, &missing);
  if (FAILED(hr)) return hr;
  *count = static_cast<ULONG>(found.size());
  return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT PropertyBag::GetPropList(LPSPropTagArray* tags) const {
  if (tags == nullptr) return MAPI_E_INVALID_PARAMETER;
  std::vector<ULONG> list = Tags();
  return NewTagArray(static_cast<ULONG>(list.size()), list.data(), tags);
}

}  // namespace vq::mapi
