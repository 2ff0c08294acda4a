#include "Platform/Mapi/PropertyBag.h"

#include "Platform/Mapi/MapiAlloc.h"
#include "Platform/Mapi/PropValueCopy.h"

#include <utility>

namespace vq::mapi {

PropertyBag::PropertyBag(const PropertyBag& other) { *this = other; }

PropertyBag& PropertyBag::operator=(const PropertyBag& other) {
  if (this == &other) return *this;
  Clear();
  for (const auto& [id, value] : other.values_) {
    LPSPropValue copy = nullptr;
    if (SUCCEEDED(CopyPropValues(1, value, &copy))) values_[id] = copy;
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
  LPSPropValue& slot = values_[PROP_ID(value.ulPropTag)];
  MAPIFreeBuffer(slot);
  slot = copy;
  return S_OK;
}

bool PropertyBag::Delete(ULONG tag) {
  auto it = values_.find(PROP_ID(tag));
  if (it == values_.end()) return false;
  MAPIFreeBuffer(it->second);
  values_.erase(it);
  return true;
}

const SPropValue* PropertyBag::Find(ULONG tag) const {
  auto it = values_.find(PROP_ID(tag));
  if (it == values_.end()) return nullptr;
  if (PROP_TYPE(tag) != PT_UNSPECIFIED && it->second->ulPropTag != tag) return nullptr;
  return it->second;
}

void PropertyBag::Clear() {
  for (auto& [id, value] : values_) MAPIFreeBuffer(value);
  values_.clear();
}

std::vector<ULONG> PropertyBag::Tags() const {
  std::vector<ULONG> tags;
  tags.reserve(values_.size());
  for (const auto& [id, value] : values_) tags.push_back(value->ulPropTag);
  return tags;
}

HRESULT PropertyBag::GetProps(const SPropTagArray* tags, ULONG* count, LPSPropValue* values) const {
  if (count == nullptr || values == nullptr) return MAPI_E_INVALID_PARAMETER;
  *count = 0;
  *values = nullptr;
  std::vector<ULONG> wanted =
      tags != nullptr ? std::vector<ULONG>(tags->aulPropTag, tags->aulPropTag + tags->cValues) : Tags();
  void* block = nullptr;
  HRESULT hr =
      MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * (wanted.empty() ? 1 : wanted.size())), &block);
  if (FAILED(hr)) return hr;
  LPSPropValue out = static_cast<LPSPropValue>(block);
  bool missing = false;
  for (size_t i = 0; i < wanted.size(); ++i) {
    const SPropValue* found = Find(wanted[i]);
    if (found == nullptr) {
      out[i].ulPropTag = CHANGE_PROP_TYPE(wanted[i], PT_ERROR);
      out[i].dwAlignPad = 0;
      out[i].Value.err = MAPI_E_NOT_FOUND;
      missing = true;
      continue;
    }
    hr = CopyPropValue(&out[i], *found, block);
    if (FAILED(hr)) {
      MAPIFreeBuffer(block);
      return hr;
    }
  }
  *count = static_cast<ULONG>(wanted.size());
  *values = out;
  return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT PropertyBag::GetPropList(LPSPropTagArray* tags) const {
  if (tags == nullptr) return MAPI_E_INVALID_PARAMETER;
  std::vector<ULONG> list = Tags();
  return NewTagArray(static_cast<ULONG>(list.size()), list.data(), tags);
}

}  // namespace vq::mapi
