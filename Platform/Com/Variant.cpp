#include "Platform/Com/Variant.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <strings.h>

#include "Platform/Com/SafeArray.h"

void VariantInit(VARIANT* value) {
  if (!value) return;
  std::memset(value, 0, sizeof(VARIANT));
  value->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* value) {
  if (!value) return E_INVALIDARG;
  if (!(value->vt & VT_BYREF)) {
    if (value->vt & VT_ARRAY) {
      HRESULT hr = SafeArrayDestroy(value->parray);
      if (FAILED(hr)) return hr;
    } else {
      switch (value->vt) {
        case VT_BSTR: SysFreeString(value->bstrVal); break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
          if (value->punkVal) value->punkVal->Release();
          break;
        default: break;
      }
    }
  }
  VariantInit(value);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* target, const VARIANT* source) {
  if (!target || !source) return E_INVALIDARG;
  if (target == source) return S_OK;
  HRESULT hr = VariantClear(target);
  if (FAILED(hr)) return hr;
  VARIANT copy = *source;
  if (!(source->vt & VT_BYREF)) {
    if (source->vt & VT_ARRAY) {
      hr = SafeArrayCopy(source->parray, &copy.parray);
      if (FAILED(hr)) return hr;
    } else if (source->vt == VT_BSTR && source->bstrVal) {
      copy.bstrVal =
          SysAllocStringByteLen(reinterpret_cast<const char*>(source->bstrVal), SysStringByteLen(source->bstrVal));
      if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) && source->punkVal) {
      source->punkVal->AddRef();
    }
  }
  *target = copy;
  return S_OK;
}

namespace {

bool IsIntegerKind(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_INT:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_UINT:
    case VT_BOOL:
    case VT_ERROR: return true;
    default: return false;
  }
}

// The value of an integer kind (unsigned 64-bit values above INT64_MAX are
// reported through `unsignedBig`).
bool ReadInteger(const VARIANT& v, int64_t* out, bool* unsignedBig) {
  *unsignedBig = false;
  switch (v.vt) {
    case VT_I1: *out = v.cVal; return true;
    case VT_I2: *out = v.iVal; return true;
    case VT_I4: *out = v.lVal; return true;
    case VT_INT: *out = v.intVal; return true;
    case VT_ERROR: *out = v.scode; return true;
    case VT_I8: *out = v.llVal; return true;
    case VT_UI1: *out = v.bVal; return true;
    case VT_UI2: *out = v.uiVal; return true;
    case VT_UI4: *out = v.ulVal; return true;
    case VT_UINT: *out = v.uintVal; return true;
    case VT_BOOL: *out = v.boolVal ? -1 : 0; return true;
    case VT_UI8:
      if (v.ullVal > static_cast<ULONGLONG>(std::numeric_limits<int64_t>::max())) *unsignedBig = true;
      *out = static_cast<int64_t>(v.ullVal);
      return true;
    default: return false;
  }
}

// Tests whether value fits kind vt. VT_I8 holds every int64_t and VT_BOOL takes every value as
// true or false, so both fall to the default.
bool InRange(int64_t value, VARTYPE vt) {
  switch (vt) {
    case VT_I1: return value >= -128 && value <= 127;
    case VT_I2: return value >= -32768 && value <= 32767;
    case VT_I4:
    case VT_INT:
    case VT_ERROR: return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
    case VT_UI1: return value >= 0 && value <= 255;
    case VT_UI2: return value >= 0 && value <= 65535;
    case VT_UI4:
    case VT_UINT: return value >= 0 && value <= static_cast<int64_t>(std::numeric_limits<uint32_t>::max());
    case VT_UI8: return value >= 0;
    default: return true;
  }
}

// Sets kind and value with narrowing casts and no check, so callers test InRange first where the
// value could be too large. What v held before is not freed.
void WriteInteger(VARIANT* v, int64_t value, VARTYPE vt) {
  v->vt = vt;
  switch (vt) {
    case VT_I1: v->cVal = static_cast<CHAR>(value); break;
    case VT_I2: v->iVal = static_cast<int16_t>(value); break;
    case VT_I4: v->lVal = static_cast<LONG>(value); break;
    case VT_INT: v->intVal = static_cast<INT>(value); break;
    case VT_ERROR: v->scode = static_cast<SCODE>(value); break;
    case VT_I8: v->llVal = value; break;
    case VT_UI1: v->bVal = static_cast<BYTE>(value); break;
    case VT_UI2: v->uiVal = static_cast<uint16_t>(value); break;
    case VT_UI4: v->ulVal = static_cast<ULONG>(value); break;
    case VT_UINT: v->uintVal = static_cast<UINT>(value); break;
    case VT_UI8: v->ullVal = static_cast<ULONGLONG>(value); break;
    case VT_BOOL: v->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE; break;
    default: break;
  }
}

bool ReadDouble(const VARIANT& v, double* out) {
  switch (v.vt) {
    case VT_R4: *out = v.fltVal; return true;
    case VT_R8: *out = v.dblVal; return true;
    case VT_DATE: *out = v.date; return true;
    default: {
      int64_t i;
      bool big;
      if (!ReadInteger(v, &i, &big)) return false;
      *out = big ? static_cast<double>(static_cast<uint64_t>(i)) : static_cast<double>(i);
      return true;
    }
  }
}

std::u16string Ascii(const char* text) { return std::u16string(text, text + std::strlen(text)); }

// Booleans are tested before integers, or True would print as "-1". A VT_DATE comes out as its
// plain number.
HRESULT ToText(const VARIANT& v, std::u16string* text) {
  int64_t i;
  bool big;
  double d;
  if (v.vt == VT_BSTR) {
    *text = vq::com::BstrText(v.bstrVal);
  } else if (v.vt == VT_EMPTY) {
    text->clear();
  } else if (v.vt == VT_BOOL) {
    *text = v.boolVal ? u"True" : u"False";
  } else if (ReadInteger(v, &i, &big)) {
    char buffer[32];
    if (big) {
      std::snprintf(buffer, sizeof(buffer), "%llu", static_cast<unsigned long long>(v.ullVal));
    } else {
      std::snprintf(buffer, sizeof(buffer), "%lld", static_cast<long long>(i));
    }
    *text = Ascii(buffer);
  } else if (ReadDouble(v, &d)) {
    char buffer[40];
    std::snprintf(buffer, sizeof(buffer), "%.15g", d);
    *text = Ascii(buffer);
  } else {
    return DISP_E_TYPEMISMATCH;
  }
  return S_OK;
}

HRESULT FromText(const std::u16string& text, VARTYPE vt, VARIANT* out) {
  std::string narrow;
  for (char16_t c : text) {
    if (c > 0x7F) return DISP_E_TYPEMISMATCH;
    narrow.push_back(static_cast<char>(c));
  }
  size_t begin = narrow.find_first_not_of(" \t");
  size_t end = narrow.find_last_not_of(" \t");
  narrow = begin == std::string::npos ? std::string() : narrow.substr(begin, end - begin + 1);
  if (vt == VT_BOOL) {
    if (strcasecmp(narrow.c_str(), "true") == 0) {
      WriteInteger(out, 1, VT_BOOL);
      return S_OK;
    }
    if (strcasecmp(narrow.c_str(), "false") == 0) {
      WriteInteger(out, 0, VT_BOOL);
      return S_OK;
    }
  }
  if (narrow.empty()) return DISP_E_TYPEMISMATCH;
  char* stop = nullptr;
  errno = 0;
  if (vt == VT_R4 || vt == VT_R8 || vt == VT_DATE) {
    double d = std::strtod(narrow.c_str(), &stop);
    if (*stop) return DISP_E_TYPEMISMATCH;
    if (errno == ERANGE) return DISP_E_OVERFLOW;
    out->vt = vt;
    if (vt == VT_R4)
      out->fltVal = static_cast<float>(d);
    else if (vt == VT_R8)
      out->dblVal = d;
    else
      out->date = d;
    return S_OK;
  }
  if (vt == VT_UI8) {
    if (narrow[0] == '-') return DISP_E_OVERFLOW;
    unsigned long long u = std::strtoull(narrow.c_str(), &stop, 10);
    if (*stop) return DISP_E_TYPEMISMATCH;
    if (errno == ERANGE) return DISP_E_OVERFLOW;
    out->vt = VT_UI8;
    out->ullVal = u;
    return S_OK;
  }
  long long value = std::strtoll(narrow.c_str(), &stop, 10);
  if (*stop) return DISP_E_TYPEMISMATCH;
  if (errno == ERANGE || !InRange(value, vt)) return DISP_E_OVERFLOW;
  WriteInteger(out, value, vt);
  return S_OK;
}

}  // namespace

HRESULT VariantChangeType(VARIANT* target, const VARIANT* source, WORD flags, VARTYPE type) {
  if (!target || !source) return E_INVALIDARG;
  if (source->vt & (VT_ARRAY | VT_BYREF)) return DISP_E_TYPEMISMATCH;
  VARIANT result;
  VariantInit(&result);
  if (source->vt == type) {
    HRESULT hr = VariantCopy(&result, source);
    if (FAILED(hr)) return hr;
  } else if (type == VT_BSTR) {
    std::u16string text;
    HRESULT hr = ToText(*source, &text);
    if (FAILED(hr)) return hr;
    result.vt = VT_BSTR;
    result.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!result.bstrVal) return E_OUTOFMEMORY;
  } else if (source->vt == VT_BSTR) {
    HRESULT hr = FromText(vq::com::BstrText(source->bstrVal), type, &result);
    if (FAILED(hr)) return hr;
  } else if (source->vt == VT_EMPTY && (IsIntegerKind(type) || type == VT_R8 || type == VT_R4)) {
    if (type == VT_R8 || type == VT_R4) {
      result.vt = type;
    } else {
      WriteInteger(&result, 0, type);
    }
  } else if (IsIntegerKind(type)) {
    int64_t i;
    bool big;
    double d;
    if (ReadInteger(*source, &i, &big)) {
      if (big ? type != VT_UI8 : !InRange(i, type)) return DISP_E_OVERFLOW;
    } else if (ReadDouble(*source, &d)) {
      d = std::nearbyint(d);
      if (!(d >= -9.2e18 && d <= 9.2e18)) return DISP_E_OVERFLOW;
      i = static_cast<int64_t>(d);
      if (!InRange(i, type)) return DISP_E_OVERFLOW;
    } else {
      return DISP_E_TYPEMISMATCH;
    }
    WriteInteger(&result, i, type);
  } else if (type == VT_R8 || type == VT_R4 || type == VT_DATE) {
    double d;
    if (!ReadDouble(*source, &d)) return DISP_E_TYPEMISMATCH;
    result.vt = type;
    if (type == VT_R4)
      result.fltVal = static_cast<float>(d);
    else if (type == VT_R8)
      result.dblVal = d;
    else
      result.date = d;
  } else {
    return DISP_E_TYPEMISMATCH;
  }
  VariantClear(target);
  *target = result;
  return S_OK;
}

namespace vq::com {

ComVariant::ComVariant(const ComVariant& other) {
  // VariantCopy clears this object first, so it must already hold a valid empty value, not raw
  // memory.
  VariantInit(this);
  HRESULT hr = VariantCopy(this, &other);
  if (FAILED(hr)) throw ComError(hr);
}

// Takes the bits and empties other, so one variant owns the value and no reference count changes.
ComVariant::ComVariant(ComVariant&& other) noexcept {
  *static_cast<VARIANT*>(this) = other;
  VariantInit(&other);
}

ComVariant& ComVariant::operator=(const ComVariant& other) {
  if (this != &other) {
    HRESULT hr = VariantCopy(this, &other);
    if (FAILED(hr)) throw ComError(hr);
  }
  return *this;
}

ComVariant& ComVariant::operator=(ComVariant&& other) noexcept {
  // Moving onto itself would first free the value and then lose it.
  if (this != &other) {
    VariantClear(this);
    *static_cast<VARIANT*>(this) = other;
    VariantInit(&other);
  }
  return *this;
}

ComVariant ComVariant::Text(std::u16string_view text) {
  ComVariant v;
  v.bstrVal = AllocBstr(text);
  v.vt = VT_BSTR;
  return v;
}

ComVariant ComVariant::Int32(int32_t value) {
  ComVariant v;
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

ComVariant ComVariant::Int64(int64_t value) {
  ComVariant v;
  v.vt = VT_I8;
  v.llVal = value;
  return v;
}

ComVariant ComVariant::Bool(bool value) {
  ComVariant v;
  v.vt = VT_BOOL;
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

// Takes over the caller's reference: there is no AddRef here, and clearing the variant releases
// it. Dispatch does the same.
ComVariant ComVariant::Unknown(IUnknown* value) {
  ComVariant v;
  v.vt = VT_UNKNOWN;
  v.punkVal = value;
  return v;
}

ComVariant ComVariant::Dispatch(IDispatch* value) {
  ComVariant v;
  v.vt = VT_DISPATCH;
  v.pdispVal = value;
  return v;
}

ComVariant ComVariant::Array(VARTYPE elementType, SAFEARRAY* array) {
  ComVariant v;
  v.vt = static_cast<VARTYPE>(VT_ARRAY | elementType);
  v.parray = array;
  return v;
}

ComVariant ComVariant::Bytes(const void* bytes, size_t count) {
  if (count > std::numeric_limits<ULONG>::max()) throw ComError(E_OUTOFMEMORY);
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count));
  if (!array) throw ComError(E_OUTOFMEMORY);
  if (count) std::memcpy(array->pvData, bytes, count);
  return Array(VT_UI1, array);
}

// Hands ownership to target without clearing it first, so target must not own anything, or that
// value would leak.
void ComVariant::Detach(VARIANT* target) {
  *target = *this;
  VariantInit(this);
}

std::u16string VariantText(const VARIANT& value) {
  return value.vt == VT_BSTR ? BstrText(value.bstrVal) : std::u16string();
}

// The exact kind test also turns away by-reference arrays. One byte per element makes cElements
// the length, and zero bytes inside are kept. bytes stays untouched when the answer is false.
bool VariantBytes(const VARIANT& value, std::string* bytes) {
  if (value.vt != (VT_ARRAY | VT_UI1) || !value.parray || value.parray->cDims != 1) return false;
  bytes->assign(static_cast<const char*>(value.parray->pvData), value.parray->rgsabound[0].cElements);
  return true;
}

}  // namespace vq::com
