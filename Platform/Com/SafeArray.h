// SAFEARRAY: a counted array of one or more dimensions whose elements are all
// of one VARIANT kind. The element kinds carried are VT_UI1, VT_I1, VT_I2,
// VT_UI2, VT_I4, VT_UI4, VT_INT, VT_UINT, VT_I8, VT_UI8, VT_R4, VT_R8,
// VT_DATE, VT_BOOL, VT_BSTR, VT_VARIANT, VT_UNKNOWN and VT_DISPATCH. An array
// owns its BSTRs, VARIANTs and interface references and frees them when it is
// destroyed. The data can be locked for direct access (SafeArrayAccessData);
// a locked array cannot be destroyed.
#pragma once

#include "Platform/Com/Variant.h"

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

struct tagSAFEARRAY {
  uint16_t cDims;
  uint16_t fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  VARTYPE vt;                   // element kind (kept here rather than before the header)
  SAFEARRAYBOUND rgsabound[1];  // cDims entries, rightmost dimension first as in automation
};

// bounds: dims entries, leftmost dimension first. Null for an unknown element
// kind, no dimension or a size that does not fit.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
HRESULT SafeArrayDestroy(SAFEARRAY* array);
HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy);
UINT SafeArrayGetDim(SAFEARRAY* array);
UINT SafeArrayGetElemsize(SAFEARRAY* array);
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
// dim counts from 1 (the leftmost dimension).
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
HRESULT SafeArrayLock(SAFEARRAY* array);
HRESULT SafeArrayUnlock(SAFEARRAY* array);
// indices: one per dimension, leftmost first. GetElement copies out (a new
// BSTR, a VARIANT copy, one more reference); PutElement copies in, freeing the
// element it replaces. For VT_BSTR the value is a BSTR, for VT_UNKNOWN and
// VT_DISPATCH an interface pointer, for VT_VARIANT a VARIANT.
HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* indices, void* value);
HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indices, const void* value);
// Pointer to one element (no copy), or an error.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, const LONG* indices, void** element);
