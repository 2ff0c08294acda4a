#include "Platform/Com/SafeArray.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "Platform/Com/ComFaults.h"

namespace {

ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_UI1:
    case VT_I1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
    case VT_CY: return 8;
    case VT_BSTR: return sizeof(BSTR);
    case VT_UNKNOWN:
    case VT_DISPATCH: return sizeof(IUnknown*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
  }
}

// SAFEARRAY already contains one bound, so three dimensions add two. dims must be at least 1, or
// the unsigned subtraction would wrap.
size_t HeaderSize(UINT dims) { return sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND); }

// The bound of dimension dim (1 = leftmost); automation stores them reversed.
SAFEARRAYBOUND& BoundOf(SAFEARRAY* array, UINT dim) { return array->rgsabound[array->cDims - dim]; }

bool ElementCount(SAFEARRAY* array, size_t* count) {
  size_t total = 1;
  for (UINT d = 0; d < array->cDims; ++d) {
    size_t n = array->rgsabound[d].cElements;
    if (n != 0 && total > std::numeric_limits<size_t>::max() / n) return false;
    total *= n;
  }
  *count = total;
  return true;
}

void FreeElements(SAFEARRAY* array) {
  size_t count = 0;
  if (!array->pvData || !ElementCount(array, &count)) return;
  for (size_t i = 0; i < count; ++i) {
    char* element = static_cast<char*>(array->pvData) + i * array->cbElements;
    switch (array->vt) {
      case VT_BSTR: {
        BSTR text;
        std::memcpy(&text, element, sizeof(text));
        SysFreeString(text);
        break;
      }
      case VT_UNKNOWN:
      case VT_DISPATCH: {
        IUnknown* object;
        std::memcpy(&object, element, sizeof(object));
        if (object) object->Release();
        break;
      }
      case VT_VARIANT: VariantClear(reinterpret_cast<VARIANT*>(element)); break;
      default: break;
    }
  }
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds) {
  ULONG size = ElementSize(vt);
  if (size == 0 || dims == 0 || dims > 0xFFFF || !bounds) return nullptr;
  size_t total = size;
  for (UINT d = 0; d < dims; ++d) {
    size_t n = bounds[d].cElements;
    // total starts at the element size, so this limits bytes, not elements, to half of what size_t
    // can hold.
    if (n != 0 && total > (std::numeric_limits<size_t>::max() / 2) / n) return nullptr;
    total *= n;
  }
  if (vq::com::ComFaults::TakeAllocationFailure()) return nullptr;
  SAFEARRAY* array = static_cast<SAFEARRAY*>(std::calloc(1, HeaderSize(dims)));
  if (!array) return nullptr;
  array->cDims = static_cast<uint16_t>(dims);
  array->cbElements = size;
  array->vt = vt;
  // Turns the order round: with two dimensions, bounds[0] (the leftmost) lands in rgsabound[1].
  for (UINT d = 0; d < dims; ++d) array->rgsabound[dims - 1 - d] = bounds[d];
  // An array of no elements still gets one byte, because calloc may answer a zero size with null,
  // which would look like a failure.
  array->pvData = std::calloc(total ? total : 1, 1);
  if (!array->pvData) {
    std::free(array);
    return nullptr;
  }
  // Every kind's zero bytes are its empty value (VT_EMPTY, null pointers, 0).
  return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
  SAFEARRAYBOUND bound = {elements, lowerBound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (!array) return S_OK;
  if (array->cLocks) return DISP_E_ARRAYISLOCKED;
  FreeElements(array);
  std::free(array->pvData);
  std::free(array);
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy) {
  if (!copy) return E_INVALIDARG;
  *copy = nullptr;
  if (!source) return S_OK;
  SAFEARRAYBOUND bounds[16];
  if (source->cDims > 16) return E_INVALIDARG;
  for (UINT d = 1; d <= source->cDims; ++d) bounds[d - 1] = BoundOf(source, d);
  SAFEARRAY* result = SafeArrayCreate(source->vt, source->cDims, bounds);
  if (!result) return E_OUTOFMEMORY;
  size_t count = 0;
  ElementCount(source, &count);
  for (size_t i = 0; i < count; ++i) {
    char* from = static_cast<char*>(source->pvData) + i * source->cbElements;
    char* to = static_cast<char*>(result->pvData) + i * result->cbElements;
    switch (source->vt) {
      case VT_BSTR: {
        BSTR text;
        std::memcpy(&text, from, sizeof(text));
        BSTR dup = text ? SysAllocStringByteLen(reinterpret_cast<const char*>(text), SysStringByteLen(text)) : nullptr;
        if (text && !dup) {
          SafeArrayDestroy(result);
          return E_OUTOFMEMORY;
        }
        std::memcpy(to, &dup, sizeof(dup));
        break;
      }
      case VT_UNKNOWN:
      case VT_DISPATCH: {
        IUnknown* object;
        std::memcpy(&object, from, sizeof(object));
        if (object) object->AddRef();
        std::memcpy(to, &object, sizeof(object));
        break;
      }
      case VT_VARIANT: {
        HRESULT hr = VariantCopy(reinterpret_cast<VARIANT*>(to), reinterpret_cast<VARIANT*>(from));
        if (FAILED(hr)) {
          SafeArrayDestroy(result);
          return hr;
        }
        break;
      }
      default: std::memcpy(to, from, source->cbElements); break;
    }
  }
  *copy = result;
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array ? array->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
  if (!array || !vt) return E_INVALIDARG;
  *vt = array->vt;
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
  *bound = BoundOf(array, dim).lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
  // The sum below is made in 64 bits, so lower bound plus count cannot wrap before the 1 is taken
  // off. An empty dimension gives its lower bound minus 1: lower bound 0 and no elements give -1.
  const SAFEARRAYBOUND& b = BoundOf(array, dim);
  *bound = static_cast<LONG>(static_cast<int64_t>(b.lLbound) + static_cast<int64_t>(b.cElements) - 1);
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  ++array->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (!array || !data) return E_INVALIDARG;
  ++array->cLocks;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }

// Example: the leftmost dimension has lower bound 1 and 3 elements, the rightmost lower bound 0
// and 4. Indices (2, 3) give 0 * 3 + 1 = 1, then 1 * 4 + 3 = 7; with 4-byte elements the address
// is 28 bytes in. The pointer still belongs to the array, and no lock is taken.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, const LONG* indices, void** element) {
  if (!array || !indices || !element) return E_INVALIDARG;
  size_t offset = 0;
  // Row-major over the leftmost-first indices: the rightmost index varies fastest.
  for (UINT d = 1; d <= array->cDims; ++d) {
    const SAFEARRAYBOUND& b = BoundOf(array, d);
    int64_t relative = static_cast<int64_t>(indices[d - 1]) - b.lLbound;
    if (relative < 0 || relative >= static_cast<int64_t>(b.cElements)) return DISP_E_BADINDEX;
    offset = offset * b.cElements + static_cast<size_t>(relative);
  }
  *element = static_cast<char*>(array->pvData) + offset * array->cbElements;
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* indices, void* value) {
  if (!value) return E_INVALIDARG;
  void* element = nullptr;
  HRESULT hr = SafeArrayPtrOfIndex(array, indices, &element);
  if (FAILED(hr)) return hr;
  switch (array->vt) {
    case VT_BSTR: {
      BSTR text;
      std::memcpy(&text, element, sizeof(text));
      BSTR dup = text ? SysAllocStringByteLen(reinterpret_cast<const char*>(text), SysStringByteLen(text)) : nullptr;
      if (text && !dup) return E_OUTOFMEMORY;
      std::memcpy(value, &dup, sizeof(dup));
      return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      IUnknown* object;
      std::memcpy(&object, element, sizeof(object));
      if (object) object->AddRef();
      std::memcpy(value, &object, sizeof(object));
      return S_OK;
    }
    case VT_VARIANT:
      VariantInit(static_cast<VARIANT*>(value));
      return VariantCopy(static_cast<VARIANT*>(value), static_cast<VARIANT*>(element));
    default: std::memcpy(value, element, array->cbElements); return S_OK;
  }
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indices, const void* value) {
  void* element = nullptr;
  HRESULT hr = SafeArrayPtrOfIndex(array, indices, &element);
  if (FAILED(hr)) return hr;
  switch (array->vt) {
    case VT_BSTR: {
      BSTR text = const_cast<BSTR>(static_cast<const OLECHAR*>(value));
      BSTR dup = text ? SysAllocStringByteLen(reinterpret_cast<const char*>(text), SysStringByteLen(text)) : nullptr;
      if (text && !dup) return E_OUTOFMEMORY;
      BSTR old;
      std::memcpy(&old, element, sizeof(old));
      SysFreeString(old);
      std::memcpy(element, &dup, sizeof(dup));
      return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      IUnknown* object = static_cast<IUnknown*>(const_cast<void*>(value));
      if (object) object->AddRef();
      IUnknown* old;
      std::memcpy(&old, element, sizeof(old));
      if (old) old->Release();
      std::memcpy(element, &object, sizeof(object));
      return S_OK;
    }
    case VT_VARIANT: return VariantCopy(static_cast<VARIANT*>(element), static_cast<const VARIANT*>(value));
    default:
      if (!value) return E_INVALIDARG;
      std::memcpy(element, value, array->cbElements);
      return S_OK;
  }
}
