#include "Platform/Mapi/PropValueCopy.h"

#include "Platform/Mapi/MapiAlloc.h"

#include <cstring>

namespace vq::mapi {
namespace {

// Where a value's strings, binaries and arrays go: blocks chained to a
// parent block, or the free part of one block that was sized for them.
class DataSpace {
 public:
  explicit DataSpace(void* parent) : parent_(parent) {}
  DataSpace(uint8_t** at, uint8_t* end) : at_(at), end_(end) {}

  HRESULT Copy(const void* src, size_t size, void** out) {
    *out = nullptr;
    if (size > 0xFFFFFFFFu) return MAPI_E_NOT_ENOUGH_MEMORY;
    if (parent_ != nullptr) {
      HRESULT hr = MAPIAllocateMore(static_cast<ULONG>(size == 0 ? 1 : size), parent_, out);
      if (FAILED(hr)) return hr;
    } else {
      const size_t taken = PieceSize(size);
      if (static_cast<size_t>(end_ - *at_) < taken) return MAPI_E_NOT_ENOUGH_MEMORY;
      *out = *at_;
      *at_ += taken;
    }
    if (size != 0) std::memcpy(*out, src, size);
    return S_OK;
  }

  // The room one piece of size bytes takes in a sized block: every piece
  // starts aligned for any of the value types.
  static size_t PieceSize(size_t size) { return ((size == 0 ? 1 : size) + kAlign - 1) & ~(kAlign - 1); }
  static constexpr size_t kAlign = 8;

 private:
  void* parent_ = nullptr;
  uint8_t** at_ = nullptr;
  uint8_t* end_ = nullptr;
};

HRESULT CopyString8(LPSTR src, DataSpace& space, LPSTR* out) {
  *out = nullptr;
  if (src == nullptr) return S_OK;
  void* copy = nullptr;
  HRESULT hr = space.Copy(src, std::strlen(src) + 1, &copy);
  *out = static_cast<LPSTR>(copy);
  return hr;
}

HRESULT CopyWide(LPWSTR src, DataSpace& space, LPWSTR* out) {
  *out = nullptr;
  if (src == nullptr) return S_OK;
  void* copy = nullptr;
  HRESULT hr = space.Copy(src, (WideLength(src) + 1) * sizeof(WCHAR), &copy);
  *out = static_cast<LPWSTR>(copy);
  return hr;
}

HRESULT CopyBinary(const SBinary& src, DataSpace& space, SBinary* out) {
  out->cb = src.cb;
  out->lpb = nullptr;
  if (src.cb == 0) return S_OK;
  if (src.lpb == nullptr) return MAPI_E_INVALID_PARAMETER;
  void* copy = nullptr;
  HRESULT hr = space.Copy(src.lpb, src.cb, &copy);
  out->lpb = static_cast<BYTE*>(copy);
  return hr;
}

// Copies a plain array of count elements of type T.
template <typename T>
HRESULT CopyArray(const T* src, ULONG count, DataSpace& space, T** out) {
  *out = nullptr;
  if (count == 0) return S_OK;
  if (src == nullptr) return MAPI_E_INVALID_PARAMETER;
  void* copy = nullptr;
  HRESULT hr = space.Copy(src, static_cast<size_t>(count) * sizeof(T), &copy);
  *out = static_cast<T*>(copy);
  return hr;
}

// Copies an array of count elements, then each element's own data by copyOne.
template <typename T, typename CopyOne>
HRESULT CopyEach(const T* src, ULONG count, DataSpace& space, T** out, CopyOne copyOne) {
  HRESULT hr = CopyArray(src, count, space, out);
  for (ULONG i = 0; SUCCEEDED(hr) && i < count; ++i) hr = copyOne(src[i], space, &(*out)[i]);
  return hr;
}

HRESULT CopyValue(SPropValue* dst, const SPropValue& src, DataSpace& space) {
  *dst = src;
  const PropValueData& v = src.Value;
  PropValueData& d = dst->Value;
  switch (PROP_TYPE(src.ulPropTag)) {
    case PT_NULL:
    case PT_OBJECT:
    case PT_I2:
    case PT_LONG:
    case PT_R4:
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_ERROR:
    case PT_BOOLEAN:
    case PT_I8:
    case PT_SYSTIME: return S_OK;
    case PT_STRING8: return CopyString8(v.lpszA, space, &d.lpszA);
    case PT_UNICODE: return CopyWide(v.lpszW, space, &d.lpszW);
    case PT_CLSID: return CopyArray(v.lpguid, v.lpguid != nullptr ? 1u : 0u, space, &d.lpguid);
    case PT_BINARY: return CopyBinary(v.bin, space, &d.bin);
    case PT_MV_SHORT: return CopyArray(v.MVi.lpi, v.MVi.cValues, space, &d.MVi.lpi);
    case PT_MV_LONG: return CopyArray(v.MVl.lpl, v.MVl.cValues, space, &d.MVl.lpl);
    case PT_MV_FLOAT: return CopyArray(v.MVflt.lpflt, v.MVflt.cValues, space, &d.MVflt.lpflt);
    case PT_MV_DOUBLE:
    case PT_MV_APPTIME: return CopyArray(v.MVdbl.lpdbl, v.MVdbl.cValues, space, &d.MVdbl.lpdbl);
    case PT_MV_CURRENCY:
    case PT_MV_I8: return CopyArray(v.MVli.lpli, v.MVli.cValues, space, &d.MVli.lpli);
    case PT_MV_SYSTIME: return CopyArray(v.MVft.lpft, v.MVft.cValues, space, &d.MVft.lpft);
    case PT_MV_CLSID: return CopyArray(v.MVguid.lpguid, v.MVguid.cValues, space, &d.MVguid.lpguid);
    case PT_MV_STRING8: return CopyEach(v.MVszA.lppszA, v.MVszA.cValues, space, &d.MVszA.lppszA, CopyString8);
    case PT_MV_UNICODE: return CopyEach(v.MVszW.lppszW, v.MVszW.cValues, space, &d.MVszW.lppszW, CopyWide);
    case PT_MV_BINARY: return CopyEach(v.MVbin.lpbin, v.MVbin.cValues, space, &d.MVbin.lpbin, CopyBinary);
    default: std::memset(&d, 0, sizeof(d)); return MAPI_E_INVALID_TYPE;
  }
}

// The room an array of count elements of T takes (nothing when empty or
// missing, as CopyArray then places nothing).
template <typename T>
size_t ArraySize(const T* src, ULONG count) {
  return count == 0 || src == nullptr ? 0 : DataSpace::PieceSize(static_cast<size_t>(count) * sizeof(T));
}

size_t String8Size(const char* text) { return text != nullptr ? DataSpace::PieceSize(std::strlen(text) + 1) : 0; }

size_t WideSize(const WCHAR* text) {
  return text != nullptr ? DataSpace::PieceSize((WideLength(text) + 1) * sizeof(WCHAR)) : 0;
}

size_t BinarySize(const SBinary& bin) { return bin.cb != 0 ? DataSpace::PieceSize(bin.cb) : 0; }

// The same, plus each element's own data.
template <typename T, typename SizeOne>
size_t EachSize(const T* src, ULONG count, SizeOne sizeOne) {
  size_t total = ArraySize(src, count);
  if (src == nullptr) return total;
  for (ULONG i = 0; i < count; ++i) total += sizeOne(src[i]);
  return total;
}

bool SameBinary(const SBinary& a, const SBinary& b) {
  // Equal lengths are checked first, so memcmp stays inside both buffers; with length 0 the
  // pointers are not used and may be null.
  return a.cb == b.cb && (a.cb == 0 || std::memcmp(a.lpb, b.lpb, a.cb) == 0);
}

bool SameWide(const WCHAR* a, const WCHAR* b) {
  // Two null strings are the same, but null differs from an empty string.
  if (a == nullptr || b == nullptr) return a == b;
  size_t n = WideLength(a);
  return n == WideLength(b) && std::memcmp(a, b, n * sizeof(WCHAR)) == 0;
}

bool Same8(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

template <typename T>
bool SameArray(const T* a, ULONG na, const T* b, ULONG nb) {
  return na == nb && (na == 0 || std::memcmp(a, b, na * sizeof(T)) == 0);
}

// Whether two arrays hold as many elements, each the same by sameOne.
template <typename T, typename SameOne>
bool SameEach(const T* a, ULONG na, const T* b, ULONG nb, SameOne sameOne) {
  // With equal counts, each index below na is valid in b as well.
  if (na != nb) return false;
  for (ULONG i = 0; i < na; ++i)
    if (!sameOne(a[i], b[i])) return false;
  return true;
}

}  // namespace

// text must not be null; CopyWide and SameWide test for that before they call.
size_t WideLength(const WCHAR* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

size_t PropValueDataSize(const SPropValue& value) {
  const PropValueData& v = value.Value;
  switch (PROP_TYPE(value.ulPropTag)) {
    case PT_STRING8: return String8Size(v.lpszA);
    case PT_UNICODE: return WideSize(v.lpszW);
    case PT_CLSID: return ArraySize(v.lpguid, v.lpguid != nullptr ? 1u : 0u);
    case PT_BINARY: return BinarySize(v.bin);
    case PT_MV_SHORT: return ArraySize(v.MVi.lpi, v.MVi.cValues);
    case PT_MV_LONG: return ArraySize(v.MVl.lpl, v.MVl.cValues);
    case PT_MV_FLOAT: return ArraySize(v.MVflt.lpflt, v.MVflt.cValues);
    case PT_MV_DOUBLE:
    case PT_MV_APPTIME: return ArraySize(v.MVdbl.lpdbl, v.MVdbl.cValues);
    case PT_MV_CURRENCY:
    case PT_MV_I8: return ArraySize(v.MVli.lpli, v.MVli.cValues);
    case PT_MV_SYSTIME: return ArraySize(v.MVft.lpft, v.MVft.cValues);
    case PT_MV_CLSID: return ArraySize(v.MVguid.lpguid, v.MVguid.cValues);
    case PT_MV_STRING8: return EachSize(v.MVszA.lppszA, v.MVszA.cValues, String8Size);
    case PT_MV_UNICODE: return EachSize(v.MVszW.lppszW, v.MVszW.cValues, WideSize);
    case PT_MV_BINARY: return EachSize(v.MVbin.lpbin, v.MVbin.cValues, BinarySize);
    default: return 0;
  }
}

HRESULT CopyPropValue(SPropValue* dst, const SPropValue& src, void* parent) {
  DataSpace space(parent);
  return CopyValue(dst, src, space);
}

HRESULT CopyPropValueInto(SPropValue* dst, const SPropValue& src, uint8_t** at, uint8_t* end) {
  DataSpace space(at, end);
  return CopyValue(dst, src, space);
}

HRESULT AllocateValueBlock(ULONG count, size_t dataBytes, LPSPropValue* values, uint8_t** data, uint8_t** end) {
  *values = nullptr;
  const size_t head = DataSpace::PieceSize(sizeof(SPropValue) * (count == 0 ? 1 : count));
  if (dataBytes > 0xFFFFFFFFu - head) return MAPI_E_NOT_ENOUGH_MEMORY;
  void* block = nullptr;
  // Every byte the caller reads is written by the copies: not cleared first.
  HRESULT hr = AllocateUncleared(static_cast<ULONG>(head + dataBytes), &block);
  if (FAILED(hr)) return hr;
  *values = static_cast<LPSPropValue>(block);
  if (count == 0) std::memset(block, 0, sizeof(SPropValue));
  *data = static_cast<uint8_t*>(block) + head;
  *end = *data + dataBytes;
  return S_OK;
}

void SetNotFound(SPropValue* value, ULONG tag) {
  std::memset(value, 0, sizeof(SPropValue));
  value->ulPropTag = CHANGE_PROP_TYPE(tag, PT_ERROR);
  value->Value.err = MAPI_E_NOT_FOUND;
}

HRESULT CopyFoundValues(ULONG count, const SPropValue* const* found, const ULONG* tags, LPSPropValue* values,
                        bool* missing) {
  *values = nullptr;
  *missing = false;
  size_t dataBytes = 0;
  for (ULONG i = 0; i < count; ++i)
    if (found[i] != nullptr) dataBytes += PropValueDataSize(*found[i]);
  LPSPropValue out = nullptr;
  uint8_t* at = nullptr;
  uint8_t* end = nullptr;
  HRESULT hr = AllocateValueBlock(count, dataBytes, &out, &at, &end);
  if (FAILED(hr)) return hr;
  for (ULONG i = 0; i < count; ++i) {
    if (found[i] == nullptr) {
      SetNotFound(&out[i], tags[i]);
      *missing = true;
      continue;
    }
    hr = CopyPropValueInto(&out[i], *found[i], &at, end);
    if (FAILED(hr)) {
      MAPIFreeBuffer(out);
      return hr;
    }
  }
  *values = out;
  return S_OK;
}

HRESULT CopyPropValues(ULONG count, const SPropValue* src, LPSPropValue* dst) {
  *dst = nullptr;
  size_t dataBytes = 0;
  for (ULONG i = 0; i < count; ++i) dataBytes += PropValueDataSize(src[i]);
  LPSPropValue values = nullptr;
  uint8_t* at = nullptr;
  uint8_t* end = nullptr;
  HRESULT hr = AllocateValueBlock(count, dataBytes, &values, &at, &end);
  if (FAILED(hr)) return hr;
  for (ULONG i = 0; i < count; ++i) {
    hr = CopyPropValueInto(&values[i], src[i], &at, end);
    if (FAILED(hr)) {
      MAPIFreeBuffer(values);
      return hr;
    }
  }
  *dst = values;
  return S_OK;
}

HRESULT NewTagArray(ULONG count, const ULONG* tags, LPSPropTagArray* out) {
  *out = nullptr;
  void* block = nullptr;
  // With count 0 there is room for one tag, cValues is 0 and tags is not read, so it may be null.
  HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(count == 0 ? 1 : count)), &block);
  if (FAILED(hr)) return hr;
  LPSPropTagArray array = static_cast<LPSPropTagArray>(block);
  array->cValues = count;
  for (ULONG i = 0; i < count; ++i) array->aulPropTag[i] = tags[i];
  *out = array;
  return S_OK;
}

bool SamePropValue(const SPropValue& a, const SPropValue& b) {
  if (a.ulPropTag != b.ulPropTag) return false;
  const PropValueData& x = a.Value;
  const PropValueData& y = b.Value;
  switch (PROP_TYPE(a.ulPropTag)) {
    case PT_NULL:
    case PT_OBJECT: return true;
    case PT_I2: return x.i == y.i;
    case PT_LONG: return x.l == y.l;
    case PT_ERROR: return x.err == y.err;
    case PT_R4: return x.flt == y.flt;
    case PT_DOUBLE:
    case PT_APPTIME: return x.dbl == y.dbl;
    case PT_BOOLEAN: return (x.b != 0) == (y.b != 0);
    case PT_CURRENCY:
    case PT_I8: return x.li == y.li;
    case PT_SYSTIME: return x.ft.dwLowDateTime == y.ft.dwLowDateTime && x.ft.dwHighDateTime == y.ft.dwHighDateTime;
    case PT_STRING8: return Same8(x.lpszA, y.lpszA);
    case PT_UNICODE: return SameWide(x.lpszW, y.lpszW);
    case PT_CLSID: return x.lpguid != nullptr && y.lpguid != nullptr ? *x.lpguid == *y.lpguid : x.lpguid == y.lpguid;
    case PT_BINARY: return SameBinary(x.bin, y.bin);
    case PT_MV_SHORT: return SameArray(x.MVi.lpi, x.MVi.cValues, y.MVi.lpi, y.MVi.cValues);
    case PT_MV_LONG: return SameArray(x.MVl.lpl, x.MVl.cValues, y.MVl.lpl, y.MVl.cValues);
    case PT_MV_FLOAT: return SameArray(x.MVflt.lpflt, x.MVflt.cValues, y.MVflt.lpflt, y.MVflt.cValues);
    case PT_MV_DOUBLE:
    case PT_MV_APPTIME: return SameArray(x.MVdbl.lpdbl, x.MVdbl.cValues, y.MVdbl.lpdbl, y.MVdbl.cValues);
    case PT_MV_CURRENCY:
    case PT_MV_I8: return SameArray(x.MVli.lpli, x.MVli.cValues, y.MVli.lpli, y.MVli.cValues);
    case PT_MV_SYSTIME: return SameArray(x.MVft.lpft, x.MVft.cValues, y.MVft.lpft, y.MVft.cValues);
    case PT_MV_CLSID: return SameArray(x.MVguid.lpguid, x.MVguid.cValues, y.MVguid.lpguid, y.MVguid.cValues);
    case PT_MV_STRING8: return SameEach(x.MVszA.lppszA, x.MVszA.cValues, y.MVszA.lppszA, y.MVszA.cValues, Same8);
    case PT_MV_UNICODE: return SameEach(x.MVszW.lppszW, x.MVszW.cValues, y.MVszW.lppszW, y.MVszW.cValues, SameWide);
    case PT_MV_BINARY: return SameEach(x.MVbin.lpbin, x.MVbin.cValues, y.MVbin.lpbin, y.MVbin.cValues, SameBinary);
    default: return false;
  }
}

}  // namespace vq::mapi
