#include "ExchangeBackup/ExchangeAdmin/CDOExData.h"

#include <cstring>

#include "Platform/Com/SafeArray.h"

namespace CDOEXData {

void WriteStreamString(WideStream& stream, const std::u16string& text) {
  stream.Write(text);
  stream.Put(0);
}

void ReadStreamString(WideStream& stream, std::u16string* text) {
  text->clear();
  // A stream that failed before stays failed: only running out inside this
  // field is forgiven.
  if (stream.Failed()) return;
  // The text "ab" is stored as a, b, U+0000: two units are appended and the third is consumed, so
  // the next field starts right behind it. When the units run out first, Clear removes the failure
  // and the text gathered so far stands.
  char16_t unit;
  while (true) {
    if (!stream.Get(&unit)) {
      stream.Clear();
      return;
    }
    if (unit == 0) return;
    text->push_back(unit);
  }
}

// The closing unit keeps neighbouring numbers apart: without it, 1 followed by 23 would read back
// as 123.
void WriteStreamNumber(WideStream& stream, int32_t value) {
  stream.WriteNumber(value);
  stream.Put(0);
}

// ReadNumber takes the digits and Ignore takes the U+0000 behind them; without Ignore the next
// text field would read as empty.
bool ReadStreamNumber(WideStream& stream, int32_t* value) {
  stream.ReadNumber(value);
  stream.Ignore();
  return !stream.Failed();
}

void WriteStreamBool(WideStream& stream, bool value) {
  stream.WriteBool(value);
  stream.Put(0);
}

bool ReadStreamBool(WideStream& stream, bool* value) {
  stream.ReadBool(value);
  stream.Ignore();
  return !stream.Failed();
}

namespace {

// Copies two bytes per unit with memcpy, so the source needs no char16_t alignment. The units keep
// memory order: a VT_I4 of 0x00012345 goes out as 0x2345, then 0x0001. These units may be 0
// themselves, so raw values have a fixed length and no terminator.
void WriteRaw(WideStream& stream, const void* bytes, size_t units) {
  for (size_t i = 0; i < units; ++i) {
    char16_t unit;
    std::memcpy(&unit, static_cast<const char*>(bytes) + 2 * i, 2);
    stream.Put(unit);
  }
}

// The reverse of WriteRaw. Units read before the stream runs out stay in the target; the failure
// shows in the stream, which is why ReadStreamVariant can ignore the result.
bool ReadRaw(WideStream& stream, void* bytes, size_t units) {
  for (size_t i = 0; i < units; ++i) {
    char16_t unit;
    if (!stream.Get(&unit)) return false;
    std::memcpy(static_cast<char*>(bytes) + 2 * i, &unit, 2);
  }
  return true;
}

}  // namespace

void WriteStreamVariant(WideStream& stream, const VARIANT& value) {
  stream.Put(value.vt);
  switch (value.vt) {
    case VT_BOOL: WriteRaw(stream, &value.boolVal, 1); break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT: WriteRaw(stream, &value.lVal, 2); break;
    case VT_DATE: WriteRaw(stream, &value.date, 4); break;
    case VT_BSTR: WriteStreamString(stream, vq::com::BstrText(value.bstrVal)); break;
    case VT_ARRAY | VT_UI1: {
      // Only a one-dimensional array from 0 has a byte form; any other one
      // writes as an empty array, so the form stays readable.
      LONG upper = -1;
      LONG lower = 0;
      SAFEARRAY* array = value.parray;
      bool usable = array && array->cDims == 1 && SUCCEEDED(SafeArrayGetLBound(array, 1, &lower)) && lower == 0 &&
                    SUCCEEDED(SafeArrayGetUBound(array, 1, &upper));
      int32_t count = usable ? upper + 1 : 0;
      WriteStreamNumber(stream, count);
      if (count > 0) WriteRaw(stream, array->pvData, static_cast<size_t>(count) / 2);
      break;
    }
    default: break;
  }
}

void ReadStreamVariant(WideStream& stream, VARIANT* value) {
  char16_t type;
  if (!stream.Get(&type)) return;
  value->vt = type;
  switch (type) {
    case VT_BOOL: ReadRaw(stream, &value->boolVal, 1); break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT: ReadRaw(stream, &value->lVal, 2); break;
    case VT_DATE: ReadRaw(stream, &value->date, 4); break;
    case VT_BSTR: {
      std::u16string text;
      ReadStreamString(stream, &text);
      value->bstrVal = vq::com::AllocBstr(text);
      break;
    }
    case VT_ARRAY | VT_UI1: {
      int32_t count = 0;
      value->parray = nullptr;
      if (!ReadStreamNumber(stream, &count)) return;
      if (count < 0 || static_cast<size_t>(count) / 2 > stream.Available()) {
        // More bytes announced than the stream holds: the record is broken.
        value->vt = VT_EMPTY;
        stream.Fail();
        return;
      }
      SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count));
      if (!array) {
        value->vt = VT_EMPTY;
        throw vq::com::ComError(E_OUTOFMEMORY);
      }
      ReadRaw(stream, array->pvData, static_cast<size_t>(count) / 2);
      value->parray = array;
      break;
    }
    default: break;
  }
}

void CheckStream(const WideStream& stream) {
  if (stream.Failed()) throw RecordReadError();
}

bool SaveStreamToBuffer(const WideStream& stream, WCHAR** buffer, unsigned int* byteLength) {
  const std::u16string& text = stream.Text();
  // The caller owns this array. An empty stream still gets a one-unit buffer, with a byteLength of
  // 0; three units give a byteLength of 6.
  WCHAR* copy = new WCHAR[text.size() ? text.size() : 1];
  std::memcpy(copy, text.data(), text.size() * sizeof(WCHAR));
  *buffer = copy;
  *byteLength = static_cast<unsigned int>(text.size() * sizeof(WCHAR));
  return true;
}

// A null buffer gives an empty stream whatever byteLength says; otherwise 7 bytes give 3 units.
WideStream StreamOfBuffer(const WCHAR* buffer, unsigned int byteLength) {
  size_t units = buffer ? byteLength / sizeof(WCHAR) : 0;
  return WideStream(std::u16string(buffer ? buffer : u"", units));
}

namespace {

// The buffer forms over a record's ReadFrom and WriteTo.
template <class Record>
bool LoadRecord(Record& record, const WCHAR* buffer, unsigned int byteLength) {
  WideStream stream = StreamOfBuffer(buffer, byteLength);
  // Every exception becomes false here, a failed allocation as well as a RecordReadError. Fields
  // read before the failure keep their new values, so a record that failed to load may be partly
  // changed.
  try {
    record.ReadFrom(stream);
  } catch (...) {
    return false;
  }
  return true;
}

template <class Record>
bool SaveRecord(const Record& record, WCHAR** buffer, unsigned int* byteLength) {
  WideStream stream;
  record.WriteTo(stream);
  return SaveStreamToBuffer(stream, buffer, byteLength);
}

}  // namespace

// An empty stream gives an empty name and no error, because ReadStreamString forgives running out;
// the check reports only a stream that had failed before.
WideStream& CDOExBasicData::ReadFrom(WideStream& stream) {
  ReadStreamString(stream, &name);
  CheckStream(stream);
  return stream;
}

WideStream& CDOExBasicData::WriteTo(WideStream& stream) const {
  WriteStreamString(stream, name);
  return stream;
}

// ReadFrom is virtual, so this one body also serves the derived records: on a database record it
// fills the associated store and identity too. SaveToBuffer relies on WriteTo in the same way.
bool CDOExBasicData::LoadFromBuffer(const WCHAR* buffer, unsigned int byteLength) {
  return LoadRecord(*this, buffer, byteLength);
}

bool CDOExBasicData::SaveToBuffer(WCHAR** buffer, unsigned int* byteLength) const {
  return SaveRecord(*this, buffer, byteLength);
}

// VariantInit has to come first, since ReadFrom and the destructor both call VariantClear, which
// acts on the type it finds.
CDOExBasicStoreDBData::CDOExBasicStoreDBData() { VariantInit(&identity); }

CDOExBasicStoreDBData::~CDOExBasicStoreDBData() { VariantClear(&identity); }

WideStream& CDOExBasicStoreDBData::ReadFrom(WideStream& stream) {
  ReadStreamString(stream, &name);
  CheckStream(stream);
  ReadStreamString(stream, &associatedStore);
  // A record that ends after the two texts is accepted and leaves the identity unchanged.
  if (stream.Available() > 0) {
    // The value is read into a temporary, so a failed read throws while the old identity is still
    // whole. Detach then hands the new value over without a copy, after the old one has been
    // released.
    vq::com::ComVariant read;
    ReadStreamVariant(stream, read.Out());
    CheckStream(stream);
    VariantClear(&identity);
    read.Detach(&identity);
  }
  CheckStream(stream);
  return stream;
}

WideStream& CDOExBasicStoreDBData::WriteTo(WideStream& stream) const {
  WriteStreamString(stream, name);
  WriteStreamString(stream, associatedStore);
  WriteStreamVariant(stream, identity);
  return stream;
}

WideStream& CDOExchangeProperty::ReadFrom(WideStream& stream) {
  ReadStreamString(stream, &name);
  CheckStream(stream);
  ReadStreamString(stream, &value);
  CheckStream(stream);
  return stream;
}

WideStream& CDOExchangeProperty::WriteTo(WideStream& stream) const {
  WriteStreamString(stream, name);
  WriteStreamString(stream, value);
  return stream;
}

CDOPersonBaseData::CDOPersonBaseData() { VariantInit(&mailboxIdentity); }

CDOPersonBaseData::~CDOPersonBaseData() { VariantClear(&mailboxIdentity); }

// The six texts may be cut short without an error, but the identity is required: if the stream is
// used up, reading its type fails and CheckStream throws.
WideStream& CDOPersonBaseData::ReadFrom(WideStream& stream) {
  ReadStreamString(stream, &relativeIdentity);
  ReadStreamString(stream, &extraText1);
  ReadStreamString(stream, &extraText2);
  ReadStreamString(stream, &principalName);
  ReadStreamString(stream, &alias);
  ReadStreamString(stream, &accountName);
  vq::com::ComVariant read;
  ReadStreamVariant(stream, read.Out());
  CheckStream(stream);
  VariantClear(&mailboxIdentity);
  read.Detach(&mailboxIdentity);
  return stream;
}

WideStream& CDOPersonBaseData::WriteTo(WideStream& stream) const {
  WriteStreamString(stream, relativeIdentity);
  WriteStreamString(stream, extraText1);
  WriteStreamString(stream, extraText2);
  WriteStreamString(stream, principalName);
  WriteStreamString(stream, alias);
  WriteStreamString(stream, accountName);
  WriteStreamVariant(stream, mailboxIdentity);
  return stream;
}

bool CDOPersonBaseData::LoadFromBuffer(const WCHAR* buffer, unsigned int byteLength) {
  return LoadRecord(*this, buffer, byteLength);
}

bool CDOPersonBaseData::SaveToBuffer(WCHAR** buffer, unsigned int* byteLength) const {
  return SaveRecord(*this, buffer, byteLength);
}

}  // namespace CDOEXData
