// The records of the server tree and their text form.
//
// Every record is a sequence of fields in a UTF-16 stream, each field closed
// by one U+0000:
//   text      its code units, then U+0000
//   number    a 32-bit integer in decimal, then U+0000
//   boolean   the digit 0 or 1, then U+0000
//   VARIANT   its VARTYPE as one raw unit, then by type:
//               VT_BOOL                       1 raw unit
//               VT_I4, VT_UI4, VT_INT, VT_UINT 2 raw units, low half first
//               VT_DATE                       4 raw units (the double)
//               VT_BSTR                       a text field
//               VT_ARRAY|VT_UI1               the byte count n as a number
//                                             field, then n/2 raw units of
//                                             the bytes (an odd last byte is
//                                             not carried and reads as 0)
//               any other type                nothing more
// Images hold these forms (the node streams of storage groups, databases and
// mailboxes) and the tool process sends them, so they never change.
#pragma once

#include <exception>
#include <string>

#include "ExchangeBackup/ExchangeAdmin/WideStream.h"
#include "Platform/Com/Variant.h"
#include "Platform/Win32/WinTypes.h"

namespace CDOEXData {

// Raised by a record's ReadFrom when the stream failed at a checked point.
class RecordReadError : public std::exception {
 public:
  const char* what() const noexcept override { return "server-tree record does not parse"; }
};

// Field primitives.
void WriteStreamString(WideStream& stream, const std::u16string& text);
// Reads up to and including the next U+0000. Running out ends the field
// without failing the stream. A U+00FF is an ordinary unit.
void ReadStreamString(WideStream& stream, std::u16string* text);
void WriteStreamNumber(WideStream& stream, int32_t value);
// The number, then one unit (its U+0000) consumed; false when the stream failed.
bool ReadStreamNumber(WideStream& stream, int32_t* value);
void WriteStreamBool(WideStream& stream, bool value);
bool ReadStreamBool(WideStream& stream, bool* value);
void WriteStreamVariant(WideStream& stream, const VARIANT& value);
// Sets the type and value part of *value only (the caller clears it first).
// A VT_BSTR or array value that cannot be allocated raises
// vq::com::ComError(E_OUTOFMEMORY).
void ReadStreamVariant(WideStream& stream, VARIANT* value);

// Raises RecordReadError when the stream has failed.
void CheckStream(const WideStream& stream);

// The buffer forms' halves: a new[] buffer holding the stream's units
// (no terminator), and a stream over byteLength / 2 units of a buffer.
bool SaveStreamToBuffer(const WideStream& stream, WCHAR** buffer, unsigned int* byteLength);
WideStream StreamOfBuffer(const WCHAR* buffer, unsigned int byteLength);

// The buffer forms shared by every record: SaveToBuffer hands out a buffer
// made with new[] (release it with delete[]) holding the record's units
// without a terminator; LoadFromBuffer reads byteLength / 2 units (an odd last
// byte is ignored) and answers false when the record does not parse.
class CDOExBasicData {
 public:
  CDOExBasicData() = default;
  virtual ~CDOExBasicData() = default;
  virtual WideStream& ReadFrom(WideStream& stream);
  virtual WideStream& WriteTo(WideStream& stream) const;
  virtual bool LoadFromBuffer(const WCHAR* buffer, unsigned int byteLength);
  virtual bool SaveToBuffer(WCHAR** buffer, unsigned int* byteLength) const;

  std::u16string name;
};

// A database's record: its name, associated store and identity.
class CDOExBasicStoreDBData : public CDOExBasicData {
 public:
  CDOExBasicStoreDBData();
  ~CDOExBasicStoreDBData() override;
  CDOExBasicStoreDBData(const CDOExBasicStoreDBData&) = delete;
  CDOExBasicStoreDBData& operator=(const CDOExBasicStoreDBData&) = delete;
  WideStream& ReadFrom(WideStream& stream) override;
  WideStream& WriteTo(WideStream& stream) const override;

  std::u16string associatedStore;
  VARIANT identity;
};

// One named text property: the manager's server name and version text.
class CDOExchangeProperty : public CDOExBasicData {
 public:
  WideStream& ReadFrom(WideStream& stream) override;
  WideStream& WriteTo(WideStream& stream) const override;

  std::u16string value;
};

// The directory data of one mailbox person.
class CDOPersonBaseData {
 public:
  CDOPersonBaseData();
  virtual ~CDOPersonBaseData();
  CDOPersonBaseData(const CDOPersonBaseData&) = delete;
  CDOPersonBaseData& operator=(const CDOPersonBaseData&) = delete;
  virtual bool LoadFromBuffer(const WCHAR* buffer, unsigned int byteLength);
  virtual bool SaveToBuffer(WCHAR** buffer, unsigned int* byteLength) const;
  // Order: relative identity, the five texts, mailbox identity.
  WideStream& ReadFrom(WideStream& stream);
  WideStream& WriteTo(WideStream& stream) const;

  std::u16string extraText1;
  std::u16string extraText2;
  std::u16string principalName;
  std::u16string alias;
  std::u16string accountName;
  std::u16string relativeIdentity;
  VARIANT mailboxIdentity;
};

}  // namespace CDOEXData
