// The directory property sets of storage groups, databases and public folder
// trees: a fixed list of named attributes, of which the first `count` carry
// data. Text form: count (number), then count entries of name (text), loaded
// (number), reserved (number) and value (VARIANT).
#pragma once

#include <string>

#include "ExchangeBackup/ExchangeAdmin/WideStream.h"
#include "Platform/Admin/AdoFields.h"
#include "Platform/Com/Variant.h"

namespace CDOEXData {

struct CDOExPropertyEntry {
  CDOExPropertyEntry();
  ~CDOExPropertyEntry();
  CDOExPropertyEntry(const CDOExPropertyEntry&) = delete;
  CDOExPropertyEntry& operator=(const CDOExPropertyEntry&) = delete;

  std::u16string name;
  int32_t loaded = 0;
  int32_t reserved = 0;
  VARIANT value;
};

// One set over its attribute list; the four sets below are its instances.
class CDOExPropertySet {
 public:
  // Capacity and names: the set's attribute list (static storage).
  CDOExPropertySet(const char16_t* const* names, int capacity);
  ~CDOExPropertySet();
  CDOExPropertySet(const CDOExPropertySet&) = delete;
  CDOExPropertySet& operator=(const CDOExPropertySet&) = delete;

  // count = 0; every entry named from the list, not loaded, VT_EMPTY.
  void Reset();
  // False when the text does not parse or its count is negative or above the
  // capacity; the set is then left empty (count 0), never half filled.
  bool LoadFromBuffer(const WCHAR* buffer, unsigned int byteLength);
  bool SaveToBuffer(WCHAR** buffer, unsigned int* byteLength) const;
  WideStream& WriteTo(WideStream& stream) const;
  // Raises RecordReadError when the stream fails; false for a refused count.
  bool ReadFrom(WideStream& stream);
  static void WritePropertyEntry(WideStream& stream, const CDOExPropertyEntry& entry);
  static void ReadPropertyEntry(WideStream& stream, CDOExPropertyEntry* entry);

  // count = capacity; each entry whose field the collection has takes its
  // value (loaded = 1 when the value could be read). A name that cannot be
  // made a BSTR raises vq::com::ComError(E_OUTOFMEMORY).
  void LoadFromFields(Fields* fields);
  // Writes back every loaded, non-empty entry; false when a value could not
  // be set or Update failed (the walk stops at a failed Update).
  bool ApplyToFields(Fields* fields);

  int Capacity() const { return capacity_; }
  int count = 0;
  CDOExPropertyEntry entries[17];

 private:
  const char16_t* const* names_;
  int capacity_;
};

// Mailbox database (17 attributes).
class CDOExMDBData : public CDOExPropertySet {
 public:
  CDOExMDBData();
};
// Public database (17 attributes).
class CDOExPDBData : public CDOExPropertySet {
 public:
  CDOExPDBData();
};
// Storage group (14 attributes).
class CDOExSGData : public CDOExPropertySet {
 public:
  CDOExSGData();
};
// Public folder tree (4 attributes).
class CDOExPFTData : public CDOExPropertySet {
 public:
  CDOExPFTData();
};

}  // namespace CDOEXData
