// VARIANT: a tagged value of automation. The kinds carried here are those the
// system uses: empty, null, the integers, BOOL, the floating kinds and DATE,
// BSTR, IUnknown and IDispatch pointers, references, and SAFEARRAYs
// (VT_ARRAY | element type). VariantClear frees what the value owns.
#pragma once

#include <string>

#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComTypes.h"

typedef uint16_t VARTYPE;
typedef int16_t VARIANT_BOOL;
typedef double DATE;
typedef int32_t SCODE;

#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

enum VARENUM : uint16_t {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

struct tagSAFEARRAY;
typedef tagSAFEARRAY SAFEARRAY;

struct tagVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    ULONGLONG ullVal;
    LONG lVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    BYTE bVal;
    CHAR cVal;
    int16_t iVal;
    uint16_t uiVal;
    float fltVal;
    double dblVal;
    DATE date;
    VARIANT_BOOL boolVal;
    SCODE scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    tagVARIANT* pvarVal;
    void* byref;
  };
};

void VariantInit(VARIANT* value);
// Frees what the value owns (BSTR, array, interface reference) and makes it
// VT_EMPTY. A VT_BYREF value owns nothing.
HRESULT VariantClear(VARIANT* value);
// Clears target, then makes it a deep copy of source (a new BSTR, a copied
// array, one more reference). On failure target is VT_EMPTY.
HRESULT VariantCopy(VARIANT* target, const VARIANT* source);
// Converts source into target as type `type` among the kinds of this layer
// (integers, BOOL, floating kinds, BSTR): texts parse as numbers, numbers
// format as decimal texts, BOOL texts are "True"/"False". Out of range:
// DISP_E_OVERFLOW; not convertible: DISP_E_TYPEMISMATCH. target may be source.
HRESULT VariantChangeType(VARIANT* target, const VARIANT* source, WORD flags, VARTYPE type);

namespace vq::com {

// An owned VARIANT, cleared with the object. Copies are deep.
class ComVariant : public VARIANT {
 public:
  ComVariant() { VariantInit(this); }
  ComVariant(const ComVariant& other);
  ComVariant(ComVariant&& other) noexcept;
  ComVariant& operator=(const ComVariant& other);
  ComVariant& operator=(ComVariant&& other) noexcept;
  ~ComVariant() { VariantClear(this); }

  // Raise ComError(E_OUTOFMEMORY) when the text cannot be had.
  static ComVariant Text(std::u16string_view text);
  static ComVariant Int32(int32_t value);
  static ComVariant Int64(int64_t value);
  static ComVariant Bool(bool value);
  // Takes one reference of the pointer (it may be null).
  static ComVariant Unknown(IUnknown* value);
  static ComVariant Dispatch(IDispatch* value);
  // Takes ownership of the array; type is the element type (VT_UI1, ...).
  static ComVariant Array(VARTYPE elementType, SAFEARRAY* array);
  // A one-dimensional VT_UI1 array holding the bytes.
  static ComVariant Bytes(const void* bytes, size_t count);

  void Clear() { VariantClear(this); }
  // Hands the value over to a plain VARIANT (which must be clear).
  void Detach(VARIANT* target);
  VARIANT* Out() {
    VariantClear(this);
    return this;
  }
};

// The text of a VT_BSTR value, else empty.
std::u16string VariantText(const VARIANT& value);
// The bytes of a one-dimensional VT_ARRAY|VT_UI1 value; false for another kind.
bool VariantBytes(const VARIANT& value, std::string* bytes);

}  // namespace vq::com
