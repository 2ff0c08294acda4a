// The properties of one object of the mail-store stand-in, owned as plain
// values, and their hand-out as MAPI values (one MAPIAllocateBuffer block
// with its parts chained by MAPIAllocateMore).
#pragma once

#include <string>
#include <vector>

#include "Platform/Mapi/MapiAlloc.h"

namespace vq::mapi {

struct PropertyItem {
  ULONG tag = 0;
  int64_t number = 0;     // PT_LONG, PT_BOOLEAN, PT_I8, PT_SYSTIME (the FILETIME as 64 bits), PT_ERROR
  std::u16string text;    // PT_UNICODE
  std::string bytes;      // PT_BINARY, PT_STRING8 (UTF-8)
};

class PropertyBag {
 public:
  void SetLong(ULONG tag, int32_t value);
  void SetBool(ULONG tag, bool value);
  void SetTime(ULONG tag, uint64_t fileTime);
  void SetText(ULONG tag, std::u16string value);
  void SetAnsi(ULONG tag, std::string value);
  void SetBinary(ULONG tag, std::string bytes);
  // Copies a MAPI value (types the stand-in keeps: long, boolean, 64-bit,
  // time, texts, binary); false for other types.
  bool Set(const SPropValue& value);
  void Remove(ULONG tag);

  // The property of the tag; a PT_STRING8 tag also finds the PT_UNICODE
  // property of the same id (and the other way round), converted.
  bool Find(ULONG tag, PropertyItem* item) const;
  const std::vector<PropertyItem>& items() const { return items_; }
  std::vector<ULONG> Tags() const;

  // The values of tags (null: every property, in the order set). A missing
  // property comes back as PT_ERROR with MAPI_E_NOT_FOUND and the result is
  // MAPI_W_ERRORS_RETURNED.
  HRESULT ToValues(const SPropTagArray* tags, ULONG* count, LPSPropValue* values) const;
  // Fills value (already allocated) with the item, its parts chained to
  // parent.
  static HRESULT FillValue(const PropertyItem& item, void* parent, SPropValue* value);

 private:
  PropertyItem* Slot(ULONG tag);
  std::vector<PropertyItem> items_;
};

}  // namespace vq::mapi
