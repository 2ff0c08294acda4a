#include "Platform/Storage/MsgLayout.h"

#include "Platform/Com/ComPtr.h"
#include "Platform/Mapi/PropValueCopy.h"
#include "Platform/Storage/CompoundStorage.h"
#include "Platform/Storage/MsgFileFormat.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace vq::storage {
namespace {

using vq::com::ComPtr;
using vq::mapi::MemoryAttach;
using vq::mapi::MemoryMessage;
using vq::mapi::NamedProperty;
using vq::mapi::NamedPropertyMap;
using vq::mapi::PropertyBag;
using namespace msg;

// STGM_CREATE replaces an element of the same name. Elements under other names stay, so a storage
// that is to be rewritten has to be emptied beforehand.
constexpr DWORD kCreateMode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kReadMode = STGM_READ | STGM_SHARE_EXCLUSIVE;
// Embedded messages nest at most this deep (a file could nest forever).
constexpr int kMaxDepth = 16;
// No file holds more values in one multi-valued property than this.
constexpr uint32_t kMaxMultiValues = 1u << 20;

// Appends value as eight upper-case hexadecimal digits.
void AppendHex8(std::u16string* text, uint32_t value) {
  static const char16_t digits[] = u"0123456789ABCDEF";
  const size_t at = text->size();
  text->resize(at + 8);
  for (int i = 7; i >= 0; --i, value >>= 4) (*text)[at + static_cast<size_t>(i)] = digits[value & 0xF];
}

// prefix followed by value in eight hexadecimal digits, made in one piece.
std::u16string Hex8Name(const char16_t* prefix, uint32_t value) {
  std::u16string name(prefix);
  name.reserve(name.size() + 8 + 9);  // room for a "-" and a second number
  AppendHex8(&name, value);
  return name;
}

std::u16string SubstgName(ULONG tag) { return Hex8Name(kSubstgPrefix, tag); }

// The stream of one value of a multi-valued property.
std::u16string SubstgName(ULONG tag, uint32_t index) {
  std::u16string name = SubstgName(tag);
  name += u'-';
  AppendHex8(&name, index);
  return name;
}

// Appends the low byte first whatever the machine's byte order: 6 becomes 06 00 00 00. Get32 is
// its inverse.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutBytes(std::vector<uint8_t>& out, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + size);
}
// Each byte is widened to unsigned before the shift, so a high top byte does not reach a sign bit.
// Reading by bytes also means p needs no alignment.
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Get64(const uint8_t* p) { return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }

HRESULT WriteStream(IStorage* storage, std::u16string name, const void* data, size_t size) {
  if (size > 0xFFFFFFF0u) return STG_E_MEDIUMFULL;
  if (auto* own = dynamic_cast<CompoundStorage*>(storage)) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    return own->CreateStreamHolding(std::move(name), kCreateMode,
                                    size != 0 ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>());
  }
  ComPtr<IStream> stream;
  HRESULT hr = storage->CreateStream(name.c_str(), kCreateMode, 0, 0, stream.Out());
  if (FAILED(hr)) return hr;
  ULONG wrote = 0;
  if (size != 0) hr = stream->Write(data, static_cast<ULONG>(size), &wrote);
  if (SUCCEEDED(hr) && wrote != size) hr = STG_E_MEDIUMFULL;
  return hr;
}

// The same for bytes the stream may keep: a storage of this layer takes
// them over without a copy.
HRESULT WriteStream(IStorage* storage, std::u16string name, std::vector<uint8_t> bytes) {
  auto* own = dynamic_cast<CompoundStorage*>(storage);
  if (own == nullptr || bytes.size() > 0xFFFFFFF0u)
    return WriteStream(storage, std::move(name), bytes.data(), bytes.size());
  return own->CreateStreamHolding(std::move(name), kCreateMode, std::move(bytes));
}

HRESULT ReadStream(IStorage* storage, const std::u16string& name, std::vector<uint8_t>* out) {
  out->clear();
  ComPtr<IStream> stream;
  HRESULT hr = storage->OpenStream(name.c_str(), nullptr, kReadMode, 0, stream.Out());
  if (FAILED(hr)) return hr;
  STATSTG stat{};
  hr = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  // The size must fit the ULONG that Read takes.
  if (stat.cbSize.QuadPart > 0xFFFFFFFFu) return STG_E_DOCFILECORRUPT;
  try {
    // The length comes from the file, so a failed allocation is reported as a storage error right
    // here.
    out->resize(static_cast<size_t>(stat.cbSize.QuadPart));
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
  ULONG got = 0;
  hr = out->empty() ? S_OK : stream->Read(out->data(), static_cast<ULONG>(out->size()), &got);
  // A short read is an error, since callers take the vector's size as the amount of valid data.
  if (SUCCEEDED(hr) && got != out->size()) hr = STG_E_READFAULT;
  return hr;
}

// The first chars code units of text, two bytes each, low byte first.
std::vector<uint8_t> LittleEndianText(const WCHAR* text, size_t chars) {
  std::vector<uint8_t> bytes(2 * chars);
  for (size_t i = 0; i < chars; ++i) {
    bytes[2 * i] = static_cast<uint8_t>(text[i]);
    bytes[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
  return bytes;
}

size_t FixedMultiSize(ULONG type) {
  switch (type) {
    case PT_MV_SHORT: return 2;
    case PT_MV_LONG:
    case PT_MV_FLOAT: return 4;
    case PT_MV_DOUBLE:
    case PT_MV_APPTIME:
    case PT_MV_CURRENCY:
    case PT_MV_I8:
    case PT_MV_SYSTIME: return 8;
    case PT_MV_CLSID: return 16;
    default: return 0;
  }
}

const void* FixedMultiData(const SPropValue& v) {
  switch (PROP_TYPE(v.ulPropTag)) {
    case PT_MV_SHORT: return v.Value.MVi.lpi;
    case PT_MV_LONG: return v.Value.MVl.lpl;
    case PT_MV_FLOAT: return v.Value.MVflt.lpflt;
    case PT_MV_DOUBLE:
    case PT_MV_APPTIME: return v.Value.MVdbl.lpdbl;
    case PT_MV_CURRENCY:
    case PT_MV_I8: return v.Value.MVli.lpli;
    case PT_MV_SYSTIME: return v.Value.MVft.lpft;
    default: return v.Value.MVguid.lpguid;
  }
}

// --------------------------------------------------------------------------
// Writing.

// Writes one property: its entry into entries and, for variable-length
// values, its streams. Types a file cannot hold are left out.
HRESULT WriteProperty(IStorage* storage, const SPropValue& v, std::vector<uint8_t>& entries) {
  const ULONG tag = v.ulPropTag;
  const ULONG type = PROP_TYPE(tag);
  uint8_t inline8[8] = {0};
  uint32_t size = 0;
  bool fixed = true;
  HRESULT hr = S_OK;
  switch (type) {
    case PT_I2: std::memcpy(inline8, &v.Value.i, 2); break;
    case PT_LONG: std::memcpy(inline8, &v.Value.l, 4); break;
    case PT_R4: std::memcpy(inline8, &v.Value.flt, 4); break;
    case PT_DOUBLE:
    case PT_APPTIME: std::memcpy(inline8, &v.Value.dbl, 8); break;
    case PT_CURRENCY:
    case PT_I8: std::memcpy(inline8, &v.Value.li, 8); break;
    case PT_BOOLEAN: inline8[0] = v.Value.b != 0 ? 1 : 0; break;
    case PT_SYSTIME:
      std::memcpy(inline8, &v.Value.ft.dwLowDateTime, 4);
      std::memcpy(inline8 + 4, &v.Value.ft.dwHighDateTime, 4);
      break;
    case PT_UNICODE: {
      fixed = false;
      const size_t chars = v.Value.lpszW != nullptr ? vq::mapi::WideLength(v.Value.lpszW) : 0;
      size = static_cast<uint32_t>(2 * chars + 2);
      hr = WriteStream(storage, SubstgName(tag), LittleEndianText(v.Value.lpszW, chars));
      break;
    }
    case PT_STRING8: {
      fixed = false;
      size_t chars = v.Value.lpszA != nullptr ? std::strlen(v.Value.lpszA) : 0;
      hr = WriteStream(storage, SubstgName(tag), v.Value.lpszA, chars);
      size = static_cast<uint32_t>(chars + 1);
      break;
    }
    case PT_BINARY:
      fixed = false;
      hr = WriteStream(storage, SubstgName(tag), v.Value.bin.lpb, v.Value.bin.cb);
      size = v.Value.bin.cb;
      break;
    case PT_CLSID:
      fixed = false;
      if (v.Value.lpguid == nullptr) return S_OK;
      hr = WriteStream(storage, SubstgName(tag), v.Value.lpguid, sizeof(GUID));
      size = sizeof(GUID);
      break;
    case PT_MV_STRING8:
    case PT_MV_UNICODE:
    case PT_MV_BINARY: {
      fixed = false;
      ULONG count = v.Value.MVbin.cValues;  // the same place in each array kind
      std::vector<uint8_t> lengths;
      for (ULONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        std::u16string name = SubstgName(tag, i);
        if (type == PT_MV_BINARY) {
          const SBinary& bin = v.Value.MVbin.lpbin[i];
          hr = WriteStream(storage, std::move(name), bin.lpb, bin.cb);
          Put32(lengths, bin.cb);
          Put32(lengths, 0);
        } else if (type == PT_MV_UNICODE) {
          const WCHAR* text = v.Value.MVszW.lppszW[i] != nullptr ? v.Value.MVszW.lppszW[i] : u"";
          const size_t chars = vq::mapi::WideLength(text) + 1;  // with its NUL
          Put32(lengths, static_cast<uint32_t>(2 * chars));
          hr = WriteStream(storage, std::move(name), LittleEndianText(text, chars));
        } else {
          const char* text = v.Value.MVszA.lppszA[i] != nullptr ? v.Value.MVszA.lppszA[i] : "";
          size_t bytes = std::strlen(text) + 1;
          hr = WriteStream(storage, std::move(name), text, bytes);
          Put32(lengths, static_cast<uint32_t>(bytes));
        }
      }
      if (SUCCEEDED(hr)) hr = WriteStream(storage, SubstgName(tag), lengths.data(), lengths.size());
      size = static_cast<uint32_t>(lengths.size());
      break;
    }
    default: {
      size_t unit = FixedMultiSize(type);
      if (unit == 0) return S_OK;  // errors, objects and unknown types stay out
      fixed = false;
      size_t bytes = unit * v.Value.MVl.cValues;
      hr = WriteStream(storage, SubstgName(tag), FixedMultiData(v), bytes);
      size = static_cast<uint32_t>(bytes);
      break;
    }
  }
  if (FAILED(hr)) return hr;
  Put32(entries, tag);
  Put32(entries, kEntryFlags);
  if (fixed) {
    PutBytes(entries, inline8, 8);
  } else {
    Put32(entries, size);
    Put32(entries, 0);
  }
  return S_OK;
}

HRESULT WriteProperties(IStorage* storage, const PropertyBag& bag, std::vector<uint8_t> stream,
                        bool withEmbeddedEntry) {
  stream.reserve(stream.size() + kEntrySize * (bag.Count() + 1));
  for (ULONG tag : bag.Tags()) {
    HRESULT hr = WriteProperty(storage, *bag.Find(tag), stream);
    if (FAILED(hr)) return hr;
  }
  if (withEmbeddedEntry) {
    Put32(stream, PR_ATTACH_DATA_OBJ);
    Put32(stream, kEntryFlags);
    Put32(stream, 0xFFFFFFFFu);
    Put32(stream, 0);
  }
  return WriteStream(storage, kPropertiesStream, std::move(stream));
}

// Computes a CRC-32 over the low and then the high byte of each character. Subtracting the low bit
// from 0 gives a mask of all ones or all zeros, which applies the polynomial without a branch.
// Case is not folded, so names that differ only in case get different values.
uint32_t NameCrc(const std::u16string& name) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char16_t c : name) {
    for (int half = 0; half < 2; ++half) {
      crc ^= static_cast<uint8_t>(half == 0 ? c : c >> 8);
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

HRESULT WriteNameIdMap(IStorage* root, const NamedPropertyMap& names) {
  ComPtr<IStorage> storage;
  HRESULT hr = root->CreateStorage(kNameIdStorage, kCreateMode, 0, 0, storage.Out());
  if (FAILED(hr)) return hr;
  std::vector<GUID> guids;
  std::vector<uint8_t> guidStream;
  std::vector<uint8_t> entryStream;
  std::vector<uint8_t> stringStream;
  std::vector<std::vector<uint8_t>> buckets(kNameBuckets);
  const auto& entries = names.Entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const NamedProperty& entry = entries[i];
    if (entry.kind != MNID_ID && entry.kind != MNID_STRING) continue;  // a hole
    uint32_t guidIndex;
    if (entry.propSet == PS_MAPI) {
      guidIndex = kGuidIndexMapi;
    } else if (entry.propSet == PS_PUBLIC_STRINGS) {
      guidIndex = kGuidIndexPublicStrings;
    } else {
      size_t k = 0;
      while (k < guids.size() && guids[k] != entry.propSet) ++k;
      if (k == guids.size()) {
        guids.push_back(entry.propSet);
        PutBytes(guidStream, &entry.propSet, sizeof(GUID));
      }
      guidIndex = static_cast<uint32_t>(kGuidIndexFirstStream + k);
    }
    const uint32_t kindInfo =
        (static_cast<uint32_t>(i) << 16) | (guidIndex << 1) | (entry.kind == MNID_STRING ? 1u : 0u);
    uint32_t key;
    uint32_t bucket;
    if (entry.kind == MNID_ID) {
      key = static_cast<uint32_t>(entry.id);
      Put32(entryStream, key);
      bucket = (key ^ (guidIndex << 1)) % kNameBuckets;
    } else {
      Put32(entryStream, static_cast<uint32_t>(stringStream.size()));
      Put32(stringStream, static_cast<uint32_t>(entry.name.size() * 2));
      for (char16_t c : entry.name) {
        stringStream.push_back(static_cast<uint8_t>(c));
        stringStream.push_back(static_cast<uint8_t>(c >> 8));
      }
      while (stringStream.size() % 4 != 0) stringStream.push_back(0);
      key = NameCrc(entry.name);
      bucket = (key ^ ((guidIndex << 1) | 1u)) % kNameBuckets;
    }
    Put32(entryStream, kindInfo);
    Put32(buckets[bucket], key);
    Put32(buckets[bucket], kindInfo);
  }
  hr = WriteStream(storage.Get(), kGuidStream, guidStream.data(), guidStream.size());
  if (SUCCEEDED(hr)) hr = WriteStream(storage.Get(), kEntryStream, entryStream.data(), entryStream.size());
  if (SUCCEEDED(hr)) hr = WriteStream(storage.Get(), kStringStream, stringStream.data(), stringStream.size());
  for (uint32_t b = 0; SUCCEEDED(hr) && b < kNameBuckets; ++b) {
    if (buckets[b].empty()) continue;
    hr = WriteStream(storage.Get(), SubstgName(PROP_TAG(PT_BINARY, 0x1000 + b)), buckets[b].data(), buckets[b].size());
  }
  return hr;
}

// The next ids equal the counts because WriteMessage numbers children from 0 without gaps. The
// last field ends at byte 24, so all four fit the shorter embedded header; the remaining bytes
// stay 0.
std::vector<uint8_t> MessageHeader(MemoryMessage& message, bool topLevel) {
  std::vector<uint8_t> header(topLevel ? kTopHeaderSize : kEmbeddedHeaderSize, 0);
  auto put = [&header](uint32_t at, size_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
  };
  put(kHdrNextRecipientId, message.Recipients().size());
  put(kHdrNextAttachmentId, message.Attachments().size());
  put(kHdrRecipientCount, message.Recipients().size());
  put(kHdrAttachmentCount, message.Attachments().size());
  return header;
}

HRESULT WriteMessage(IStorage* storage, MemoryMessage& message, bool topLevel, int depth) {
  if (depth > kMaxDepth) return MAPI_E_TOO_COMPLEX;
  HRESULT hr = WriteProperties(storage, message.Props(), MessageHeader(message, topLevel), false);
  const std::vector<PropertyBag>& recipients = message.Recipients();
  for (size_t i = 0; SUCCEEDED(hr) && i < recipients.size(); ++i) {
    ComPtr<IStorage> inner;
    hr = storage->CreateStorage(Hex8Name(kRecipientPrefix, static_cast<uint32_t>(i)).c_str(), kCreateMode, 0, 0,
                                inner.Out());
    if (SUCCEEDED(hr))
      hr = WriteProperties(inner.Get(), recipients[i], std::vector<uint8_t>(kChildHeaderSize, 0), false);
  }
  uint32_t index = 0;
  for (const auto& [num, attach] : message.Attachments()) {
    if (FAILED(hr)) break;
    ComPtr<IStorage> inner;
    hr = storage->CreateStorage(Hex8Name(kAttachmentPrefix, index++).c_str(), kCreateMode, 0, 0, inner.Out());
    MemoryMessage* embedded = attach->Embedded();
    if (SUCCEEDED(hr))
      hr =
          WriteProperties(inner.Get(), attach->Props(), std::vector<uint8_t>(kChildHeaderSize, 0), embedded != nullptr);
    if (SUCCEEDED(hr) && embedded != nullptr) {
      ComPtr<IStorage> sub;
      hr = inner->CreateStorage(kEmbeddedStorage, kCreateMode, 0, 0, sub.Out());
      if (SUCCEEDED(hr)) hr = WriteMessage(sub.Get(), *embedded, false, depth + 1);
    }
  }
  if (SUCCEEDED(hr) && topLevel) hr = WriteNameIdMap(storage, *message.Names());
  return hr;
}

// --------------------------------------------------------------------------
// Reading.

HRESULT ReadProperty(IStorage* storage, const uint8_t* entry, PropertyBag* bag) {
  const ULONG tag = Get32(entry);
  const ULONG type = PROP_TYPE(tag);
  const uint8_t* value = entry + 8;
  SPropValue v{};
  v.ulPropTag = tag;
  std::vector<uint8_t> bytes;
  std::u16string wide;
  std::string narrow;
  std::vector<std::u16string> wides;
  std::vector<std::string> narrows;
  std::vector<WCHAR*> widePointers;
  std::vector<char*> narrowPointers;
  std::vector<std::vector<uint8_t>> blobs;
  std::vector<SBinary> bins;
  switch (type) {
    case PT_I2: std::memcpy(&v.Value.i, value, 2); break;
    case PT_LONG: std::memcpy(&v.Value.l, value, 4); break;
    case PT_R4: std::memcpy(&v.Value.flt, value, 4); break;
    case PT_DOUBLE:
    case PT_APPTIME: std::memcpy(&v.Value.dbl, value, 8); break;
    case PT_CURRENCY:
    case PT_I8: v.Value.li = static_cast<int64_t>(Get64(value)); break;
    case PT_BOOLEAN: v.Value.b = value[0] != 0 ? 1 : 0; break;
    case PT_SYSTIME:
      v.Value.ft.dwLowDateTime = Get32(value);
      v.Value.ft.dwHighDateTime = Get32(value + 4);
      break;
    case PT_UNICODE:
    case PT_STRING8:
    case PT_BINARY:
    case PT_CLSID: {
      HRESULT hr = ReadStream(storage, SubstgName(tag), &bytes);
      if (hr == STG_E_FILENOTFOUND) return S_OK;  // an entry without its value: left out
      if (FAILED(hr)) return hr;
      if (type == PT_UNICODE) {
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
          wide.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
        while (!wide.empty() && wide.back() == 0) wide.pop_back();
        v.Value.lpszW = wide.data();
      } else if (type == PT_STRING8) {
        narrow.assign(bytes.begin(), bytes.end());
        while (!narrow.empty() && narrow.back() == 0) narrow.pop_back();
        v.Value.lpszA = narrow.data();
      } else if (type == PT_BINARY) {
        v.Value.bin.cb = static_cast<ULONG>(bytes.size());
        v.Value.bin.lpb = bytes.data();
      } else {
        if (bytes.size() != sizeof(GUID)) return S_OK;
        v.Value.lpguid = reinterpret_cast<LPGUID>(bytes.data());
      }
      break;
    }
    case PT_MV_STRING8:
    case PT_MV_UNICODE:
    case PT_MV_BINARY: {
      HRESULT hr = ReadStream(storage, SubstgName(tag), &bytes);
      if (hr == STG_E_FILENOTFOUND) return S_OK;
      if (FAILED(hr)) return hr;
      const size_t unit = type == PT_MV_BINARY ? 8 : 4;
      const size_t count = bytes.size() / unit;
      if (count > kMaxMultiValues) return MAPI_E_CORRUPT_DATA;
      for (size_t i = 0; i < count; ++i) {
        std::vector<uint8_t> item;
        hr = ReadStream(storage, SubstgName(tag, static_cast<uint32_t>(i)), &item);
        if (FAILED(hr)) return hr == STG_E_FILENOTFOUND ? MAPI_E_CORRUPT_DATA : hr;
        if (type == PT_MV_UNICODE) {
          std::u16string text;
          for (size_t c = 0; c + 1 < item.size(); c += 2)
            text.push_back(static_cast<char16_t>(item[c] | (item[c + 1] << 8)));
          while (!text.empty() && text.back() == 0) text.pop_back();
          wides.push_back(std::move(text));
        } else if (type == PT_MV_STRING8) {
          std::string text(item.begin(), item.end());
          while (!text.empty() && text.back() == 0) text.pop_back();
          narrows.push_back(std::move(text));
        } else {
          blobs.push_back(std::move(item));
        }
      }
      if (type == PT_MV_UNICODE) {
        for (auto& text : wides) widePointers.push_back(text.data());
        v.Value.MVszW.cValues = static_cast<ULONG>(count);
        v.Value.MVszW.lppszW = widePointers.data();
      } else if (type == PT_MV_STRING8) {
        for (auto& text : narrows) narrowPointers.push_back(text.data());
        v.Value.MVszA.cValues = static_cast<ULONG>(count);
        v.Value.MVszA.lppszA = narrowPointers.data();
      } else {
        for (auto& blob : blobs) bins.push_back(SBinary{static_cast<ULONG>(blob.size()), blob.data()});
        v.Value.MVbin.cValues = static_cast<ULONG>(count);
        v.Value.MVbin.lpbin = bins.data();
      }
      break;
    }
    default: {
      size_t unit = FixedMultiSize(type);
      if (unit == 0) return S_OK;  // objects and unknown types are not values
      HRESULT hr = ReadStream(storage, SubstgName(tag), &bytes);
      if (hr == STG_E_FILENOTFOUND) return S_OK;
      if (FAILED(hr)) return hr;
      v.Value.MVl.cValues = static_cast<ULONG>(bytes.size() / unit);
      // Every fixed-size array member sits at the same place in the union.
      v.Value.MVl.lpl = reinterpret_cast<LONG*>(bytes.data());
      break;
    }
  }
  return bag->Set(v);
}

HRESULT ReadProperties(IStorage* storage, uint32_t headerSize, PropertyBag* bag, std::vector<uint8_t>* header) {
  std::vector<uint8_t> stream;
  HRESULT hr = ReadStream(storage, kPropertiesStream, &stream);
  // A message, recipient or attachment must have this stream. The case of a new, empty storage is
  // dealt with earlier, in StorageMessage::Load.
  if (FAILED(hr)) return hr == STG_E_FILENOTFOUND ? MAPI_E_CORRUPT_DATA : hr;
  if (stream.size() < headerSize) return MAPI_E_CORRUPT_DATA;
  if (header != nullptr) header->assign(stream.begin(), stream.begin() + headerSize);
  // Only whole entries are read: with a 32-byte header, a 70-byte stream yields entries at 32 and
  // 48, and the last 6 bytes are ignored.
  for (size_t at = headerSize; at + kEntrySize <= stream.size(); at += kEntrySize) {
    hr = ReadProperty(storage, &stream[at], bag);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT ReadNameIdMap(IStorage* root, NamedPropertyMap* names) {
  ComPtr<IStorage> storage;
  HRESULT hr = root->OpenStorage(kNameIdStorage, nullptr, kReadMode, nullptr, 0, storage.Out());
  if (hr == STG_E_FILENOTFOUND) return S_OK;  // no named properties
  if (FAILED(hr)) return hr;
  std::vector<uint8_t> guids, entries, strings;
  hr = ReadStream(storage.Get(), kGuidStream, &guids);
  if (SUCCEEDED(hr)) hr = ReadStream(storage.Get(), kEntryStream, &entries);
  if (SUCCEEDED(hr)) hr = ReadStream(storage.Get(), kStringStream, &strings);
  if (hr == STG_E_FILENOTFOUND) return MAPI_E_CORRUPT_DATA;
  if (FAILED(hr)) return hr;
  for (size_t at = 0; at + 8 <= entries.size(); at += 8) {
    uint32_t key = Get32(&entries[at]);
    uint32_t info = Get32(&entries[at + 4]);
    NamedProperty name{};
    name.kind = (info & 1u) != 0 ? MNID_STRING : MNID_ID;
    uint32_t guidIndex = (info >> 1) & 0x7FFFu;
    if (guidIndex == kGuidIndexMapi) {
      name.propSet = PS_MAPI;
    } else if (guidIndex == kGuidIndexPublicStrings) {
      name.propSet = PS_PUBLIC_STRINGS;
    } else {
      // Set index 4 means bytes 16 to 31 of the GUID stream. An index of 0 makes the subtraction
      // wrap, but the next line rejects it before the offset is used.
      size_t offset = static_cast<size_t>(guidIndex - kGuidIndexFirstStream) * sizeof(GUID);
      if (guidIndex < kGuidIndexFirstStream || offset + sizeof(GUID) > guids.size()) return MAPI_E_CORRUPT_DATA;
      std::memcpy(&name.propSet, &guids[offset], sizeof(GUID));
    }
    if (name.kind == MNID_ID) {
      name.id = static_cast<LONG>(key);
    } else {
      // Widened to 64 bits so that an offset near the 32-bit limit cannot wrap and pass the test.
      // The check after it does the same for the text, whose length is in bytes and so must be
      // even.
      if (static_cast<uint64_t>(key) + 4 > strings.size()) return MAPI_E_CORRUPT_DATA;
      uint32_t length = Get32(&strings[key]);
      if (length % 2 != 0 || static_cast<uint64_t>(key) + 4 + length > strings.size()) return MAPI_E_CORRUPT_DATA;
      for (uint32_t c = 0; c < length; c += 2)
        name.name.push_back(static_cast<char16_t>(strings[key + 4 + c] | (strings[key + 5 + c] << 8)));
    }
    // A second entry for an id already named is dropped: the first one
    // holds the id's name.
    names->Assign(MAPI_NAMED_PROP_FIRST_ID + (info >> 16), name);
  }
  return S_OK;
}

// The names of the child elements that start with prefix, in name order.
HRESULT ChildNames(IStorage* storage, const char16_t* prefix, std::vector<std::u16string>* names) {
  ComPtr<IEnumSTATSTG> elements;
  HRESULT hr = storage->EnumElements(0, nullptr, 0, elements.Out());
  if (FAILED(hr)) return hr;
  std::u16string start(prefix);
  STATSTG stat{};
  ULONG fetched = 0;
  while (elements->Next(1, &stat, &fetched) == S_OK && fetched == 1) {
    std::u16string name(stat.pwcsName != nullptr ? stat.pwcsName : u"");
    CoTaskMemFree(stat.pwcsName);
    // The type test keeps out a stream that happens to carry the prefix.
    if (stat.type == STGTY_STORAGE && name.compare(0, start.size(), start) == 0) names->push_back(std::move(name));
  }
  // Sorting makes the order of recipients and attachments independent of the enumeration, so they
  // come back in the order WriteMessage numbered them.
  std::sort(names->begin(), names->end());
  return S_OK;
}

HRESULT ReadMessage(IStorage* storage, MemoryMessage* message, bool topLevel, int depth) {
  if (depth > kMaxDepth) return MAPI_E_CORRUPT_DATA;
  if (topLevel) {
    HRESULT hr = ReadNameIdMap(storage, message->Names().get());
    if (FAILED(hr)) return hr;
  }
  // The header's length is checked but its counts are not used: the children are found by listing
  // the storage.
  HRESULT hr = ReadProperties(storage, topLevel ? kTopHeaderSize : kEmbeddedHeaderSize, &message->Props(), nullptr);
  if (FAILED(hr)) return hr;
  std::vector<std::u16string> children;
  hr = ChildNames(storage, kRecipientPrefix, &children);
  for (size_t i = 0; SUCCEEDED(hr) && i < children.size(); ++i) {
    ComPtr<IStorage> inner;
    hr = storage->OpenStorage(children[i].c_str(), nullptr, kReadMode, nullptr, 0, inner.Out());
    PropertyBag row;
    if (SUCCEEDED(hr)) hr = ReadProperties(inner.Get(), kChildHeaderSize, &row, nullptr);
    if (SUCCEEDED(hr)) {
      // The row id from the file is dropped, so it does not carry over into this message's
      // numbering.
      row.Delete(PR_ROWID);
      message->AddRecipient(std::move(row));
    }
  }
  // ChildNames appends to the list, so the recipients' names must go first.
  children.clear();
  if (SUCCEEDED(hr)) hr = ChildNames(storage, kAttachmentPrefix, &children);
  for (size_t i = 0; SUCCEEDED(hr) && i < children.size(); ++i) {
    ComPtr<IStorage> inner;
    hr = storage->OpenStorage(children[i].c_str(), nullptr, kReadMode, nullptr, 0, inner.Out());
    if (FAILED(hr)) break;
    MemoryAttach* attach = message->AddAttachment();
    const SPropValue* num = attach->Props().Find(PR_ATTACH_NUM);
    // Copied by value because reading the file's properties may replace the one that num points
    // to.
    SPropValue keep = *num;
    hr = ReadProperties(inner.Get(), kChildHeaderSize, &attach->Props(), nullptr);
    if (SUCCEEDED(hr)) hr = attach->Props().Set(keep);  // numbered by this message, not by the file
    ComPtr<IStorage> sub;
    // Most kinds of attachment have no such storage, so a failed open means nothing is embedded
    // and leaves hr untouched.
    if (SUCCEEDED(hr) && SUCCEEDED(inner->OpenStorage(kEmbeddedStorage, nullptr, kReadMode, nullptr, 0, sub.Out()))) {
      ComPtr<IUnknown> object;
      // MAPI_CREATE makes the empty embedded message that attach->Embedded() returns on the next
      // line; the interface pointer itself is not used further.
      hr = attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY, object.Out());
      if (SUCCEEDED(hr)) hr = ReadMessage(sub.Get(), attach->Embedded(), false, depth + 1);
    }
  }
  return hr;
}

}  // namespace

// The helpers build strings and vectors that throw when memory runs out; the catch keeps that from
// reaching callers, who expect an HRESULT. Streams written before a failure are not removed here.
HRESULT WriteMsgLayout(IStorage* storage, MemoryMessage& message, bool topLevel) {
  if (storage == nullptr) return MAPI_E_INVALID_PARAMETER;
  try {
    return WriteMessage(storage, message, topLevel, 0);
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
}

// Fills message in place, so after an error it can hold part of the file. OpenIMsgOnIStg releases
// its message in that case.
HRESULT ReadMsgLayout(IStorage* storage, MemoryMessage* message, bool topLevel) {
  if (storage == nullptr || message == nullptr) return MAPI_E_INVALID_PARAMETER;
  try {
    return ReadMessage(storage, message, topLevel, 0);
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
}

}  // namespace vq::storage
