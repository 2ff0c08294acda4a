#include "Platform/Mapi/PropertyBag.h"

#include <cstring>

#include "Platform/Win32/WideText.h"

namespace vq::mapi {

PropertyItem* PropertyBag::Slot(ULONG tag) {
  for (PropertyItem& item : items_)
    if (item.tag == tag) return &item;
  items_.emplace_back();
  items_.back().tag = tag;
  return &items_.back();
}

void PropertyBag::SetLong(ULONG tag, int32_t value) { Slot(tag)->number = value; }
void PropertyBag::SetBool(ULONG tag, bool value) { Slot(tag)->number = value ? 1 : 0; }
void PropertyBag::SetTime(ULONG tag, uint64_t fileTime) { Slot(tag)->number = static_cast<int64_t>(fileTime); }
void PropertyBag::SetText(ULONG tag, std::u16string value) { Slot(tag)->text = std::move(value); }
void PropertyBag::SetAnsi(ULONG tag, std::string value) { Slot(tag)->bytes = std::move(value); }
void PropertyBag::SetBinary(ULONG tag, std::string bytes) { Slot(tag)->bytes = std::move(bytes); }

bool PropertyBag::Set(const SPropValue& value) {
  ULONG tag = value.ulPropTag;
  switch (PROP_TYPE(tag)) {
    case PT_LONG: SetLong(tag, value.Value.l); return true;
    case PT_BOOLEAN: SetBool(tag, value.Value.b != 0); return true;
    case PT_I8: Slot(tag)->number = value.Value.li; return true;
    case PT_SYSTIME:
      SetTime(tag, (static_cast<uint64_t>(value.Value.ft.dwHighDateTime) << 32) | value.Value.ft.dwLowDateTime);
      return true;
    case PT_UNICODE: SetText(tag, std::u16string(VqWideView(value.Value.lpszW))); return true;
    case PT_STRING8: SetAnsi(tag, value.Value.lpszA ? value.Value.lpszA : ""); return true;
    case PT_BINARY:
      SetBinary(tag, std::string(reinterpret_cast<const char*>(value.Value.bin.lpb), value.Value.bin.lpb ? value.Value.bin.cb : 0));
      return true;
    default: return false;
  }
}

void PropertyBag::Remove(ULONG tag) {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].tag == tag) {
      items_.erase(items_.begin() + static_cast<long>(i));
      return;
    }
}

bool PropertyBag::Find(ULONG tag, PropertyItem* out) const {
  for (const PropertyItem& item : items_)
    if (item.tag == tag) {
      *out = item;
      return true;
    }
  ULONG type = PROP_TYPE(tag);
  if (type == PT_STRING8 || type == PT_UNICODE) {
    ULONG other = CHANGE_PROP_TYPE(tag, type == PT_STRING8 ? PT_UNICODE : PT_STRING8);
    for (const PropertyItem& item : items_)
      if (item.tag == other) {
        *out = PropertyItem();
        out->tag = tag;
        if (type == PT_STRING8)
          out->bytes = VqWideToAnsi(item.text);
        else
          out->text = VqAnsiToWide(item.bytes);
        return true;
      }
  }
  return false;
}

std::vector<ULONG> PropertyBag::Tags() const {
  std::vector<ULONG> tags;
  for (const PropertyItem& item : items_) tags.push_back(item.tag);
  return tags;
}

HRESULT PropertyBag::FillValue(const PropertyItem& item, void* parent, SPropValue* value) {
  value->ulPropTag = item.tag;
  value->dwAlignPad = 0;
  switch (PROP_TYPE(item.tag)) {
    case PT_LONG: value->Value.l = static_cast<LONG>(item.number); break;
    case PT_BOOLEAN: value->Value.b = item.number ? 1 : 0; break;
    case PT_I8: value->Value.li = item.number; break;
    case PT_ERROR: value->Value.err = static_cast<HRESULT>(item.number); break;
    case PT_SYSTIME:
      value->Value.ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(item.number));
      value->Value.ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(item.number) >> 32);
      break;
    case PT_UNICODE: {
      void* p = nullptr;
      HRESULT hr = MAPIAllocateMore(static_cast<ULONG>((item.text.size() + 1) * sizeof(char16_t)), parent, &p);
      if (FAILED(hr)) return hr;
      std::memcpy(p, item.text.c_str(), (item.text.size() + 1) * sizeof(char16_t));
      value->Value.lpszW = static_cast<LPWSTR>(p);
      break;
    }
    case PT_STRING8: {
      void* p = nullptr;
      HRESULT hr = MAPIAllocateMore(static_cast<ULONG>(item.bytes.size() + 1), parent, &p);
      if (FAILED(hr)) return hr;
      std::memcpy(p, item.bytes.c_str(), item.bytes.size() + 1);
      value->Value.lpszA = static_cast<LPSTR>(p);
      break;
    }
    case PT_BINARY: {
      void* p = nullptr;
      HRESULT hr = MAPIAllocateMore(static_cast<ULONG>(item.bytes.size() ? item.bytes.size() : 1), parent, &p);
      if (FAILED(hr)) return hr;
      if (!item.bytes.empty()) std::memcpy(p, item.bytes.data(), item.bytes.size());
      value->Value.bin.cb = static_cast<ULONG>(item.bytes.size());
      value->Value.bin.lpb = static_cast<BYTE*>(p);
      break;
    }
    default: value->Value.x = 0; break;
  }
  return S_OK;
}

HRESULT PropertyBag::ToValues(const SPropTagArray* tags, ULONG* count, LPSPropValue* values) const {
  if (!count || !values) return MAPI_E_INVALID_PARAMETER;
  *count = 0;
  *values = nullptr;
  std::vector<ULONG> wanted = tags ? std::vector<ULONG>(tags->aulPropTag, tags->aulPropTag + tags->cValues) : Tags();
  void* block = nullptr;
  HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * (wanted.empty() ? 1 : wanted.size())), &block);
  if (FAILED(hr)) return hr;
  SPropValue* out = static_cast<SPropValue*>(block);
  bool missing = false;
  for (size_t i = 0; i < wanted.size(); ++i) {
    PropertyItem item;
    if (!Find(wanted[i], &item)) {
      missing = true;
      out[i].ulPropTag = CHANGE_PROP_TYPE(wanted[i], PT_ERROR);
      out[i].dwAlignPad = 0;
      out[i].Value.err = MAPI_E_NOT_FOUND;
      continue;
    }
    hr = FillValue(item, block, &out[i]);
    if (FAILED(hr)) {
      MAPIFreeBuffer(block);
      return hr;
    }
  }
  *count = static_cast<ULONG>(wanted.size());
  *values = out;
  return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

}  // namespace vq::mapi
