// The shapes of a directory object's Fields collection as CDOEXM and CDO
// objects hand it out (the ADO Fields and Field interfaces): fields are
// found by name, read and set as VARIANTs, and written back by Update.
#pragma once

#include "Platform/Com/ComTypes.h"
#include "Platform/Com/Variant.h"

struct Field : IUnknown {
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT get_Value(VARIANT* value) = 0;
  virtual HRESULT put_Value(VARIANT value) = 0;

 protected:
  ~Field() = default;
};

struct Fields : IUnknown {
  virtual HRESULT get_Count(LONG* count) = 0;
  // index: the field's name (VT_BSTR) or its position (an integer).
  virtual HRESULT get_Item(VARIANT index, Field** field) = 0;
  virtual HRESULT Update() = 0;

 protected:
  ~Fields() = default;
};

extern const IID IID_Field;
extern const IID IID_Fields;
