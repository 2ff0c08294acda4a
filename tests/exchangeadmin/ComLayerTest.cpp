// The COM base layer: counted strings, VARIANT ownership and conversion,
// SAFEARRAY bounds and element ownership, class creation.
#include <gtest/gtest.h>

#include <cstring>

#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComFaults.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/ComRuntime.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Com/Variant.h"

using vq::com::ComBstr;
using vq::com::ComVariant;

// The second unit is zero, so a length found by scanning would be 1. The stored length must say 4
// units, which is 8 bytes, and a terminator must still follow at index 4.
TEST(ComBstrTest, CarriesItsLengthAcrossEmbeddedZeros) {
  const char16_t text[] = {u'a', 0, u'b', 0xFF};
  BSTR value = SysAllocStringLen(text, 4);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(SysStringLen(value), 4u);
  EXPECT_EQ(SysStringByteLen(value), 8u);
  EXPECT_EQ(value[4], 0);  // still terminated
  EXPECT_EQ(vq::com::BstrText(value), std::u16string(text, 4));
  SysFreeString(value);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
}

// The raw functions report a failure as null, while the wrapper has to raise ComError. The count
// of 0 lets no allocation through, so the very first one fails. The fault stays set until Reset,
// which must therefore come before the second string is built.
TEST(ComBstrTest, OutOfMemoryRaisesFromTheWrapper) {
  vq::com::ComFaults::FailAllocationAfter(0);
  try {
    ComBstr text(u"x");
    FAIL() << "no error raised";
  } catch (const vq::com::ComError& error) {
    EXPECT_EQ(error.Error(), E_OUTOFMEMORY);
  }
  vq::com::ComFaults::Reset();
  EXPECT_EQ(ComBstr(u"x").Text(), u"x");
}

namespace {

// The smallest object there can be: it answers for IUnknown alone and exists to be counted by
// LiveComObjects.
struct Counted : vq::com::ComObject<IUnknown> {};

}  // namespace

// Live objects are compared with the count taken at the start, so objects held elsewhere in the
// process do not disturb the result.
TEST(ComVariantTest, CopiesAndClearsWhatItOwns) {
  long before = vq::com::LiveComObjects();
  {
    ComVariant a = ComVariant::Unknown(new Counted);
    ComVariant b = a;  // one more reference
    a.Clear();
    // After a is cleared, the reference held by b must keep the object alive. A copy that took no
    // reference would bring the count back to its starting value here.
    EXPECT_EQ(vq::com::LiveComObjects(), before + 1);
    ComVariant bytes = ComVariant::Bytes("abc", 3);
    ComVariant copy = bytes;
    std::string out;
    ASSERT_TRUE(vq::com::VariantBytes(copy, &out));
    EXPECT_EQ(out, "abc");
    // A byte array is copied in full. If both variants held the same array, each would destroy it
    // when it goes out of scope.
    EXPECT_NE(copy.parray, bytes.parray);
  }
  EXPECT_EQ(vq::com::LiveComObjects(), before);
}

TEST(ComVariantTest, ChangeTypeTable) {
  struct Case {
    const char16_t* text;
    VARTYPE to;
    HRESULT hr;
    int64_t value;
  };
  const Case cases[] = {
      {u"42", VT_I4, S_OK, 42},
      {u" -7 ", VT_I4, S_OK, -7},
      {u"3000000000", VT_I4, DISP_E_OVERFLOW, 0},
      {u"3000000000", VT_I8, S_OK, 3000000000},
      {u"12x", VT_I4, DISP_E_TYPEMISMATCH, 0},
      {u"", VT_I4, DISP_E_TYPEMISMATCH, 0},
      {u"True", VT_BOOL, S_OK, -1},
      {u"false", VT_BOOL, S_OK, 0},
      {u"-1", VT_UI4, DISP_E_OVERFLOW, 0},
      {u"256", VT_UI1, DISP_E_OVERFLOW, 0},
  };
  for (const Case& c : cases) {
    ComVariant source = ComVariant::Text(c.text);
    ComVariant target;
    HRESULT hr = VariantChangeType(&target, &source, 0, c.to);
    EXPECT_EQ(hr, c.hr) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(target.vt, c.to);
      int64_t got = c.to == VT_I8 ? target.llVal : c.to == VT_BOOL ? target.boolVal : target.lVal;
      EXPECT_EQ(got, c.value);
    }
  }
  ComVariant number = ComVariant::Int32(-12);
  ASSERT_EQ(VariantChangeType(&number, &number, 0, VT_BSTR), S_OK);
  EXPECT_EQ(vq::com::VariantText(number), u"-12");
}

TEST(SafeArrayTest, BoundsElementsAndLocks) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 1, 3);
  ASSERT_NE(array, nullptr);
  LONG lower = 0, upper = 0;
  EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
  EXPECT_EQ(lower, 1);
  EXPECT_EQ(upper, 3);
  // Dimensions are counted from 1 and a vector has just one, so asking for the second is a bad
  // index.
  EXPECT_EQ(SafeArrayGetUBound(array, 2, &upper), DISP_E_BADINDEX);
  ComBstr text(u"two");
  LONG index = 2;
  // The array stores its own copy of the string, so text still owns and frees the original.
  // Reading an element gives another copy, which the caller must free.
  EXPECT_EQ(SafeArrayPutElement(array, &index, text.Get()), S_OK);
  index = 4;
  EXPECT_EQ(SafeArrayPutElement(array, &index, text.Get()), DISP_E_BADINDEX);
  index = 2;
  BSTR out = nullptr;
  EXPECT_EQ(SafeArrayGetElement(array, &index, &out), S_OK);
  EXPECT_EQ(vq::com::BstrText(out), u"two");
  SysFreeString(out);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
  // SafeArrayAccessData holds a lock, and a locked array refuses to be destroyed. It stays valid,
  // so it can be unlocked and destroyed afterwards.
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  SafeArrayUnaccessData(array);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);  // frees the element BSTR too

  // Each bound is a count followed by a lower bound: the first index runs from 0 to 1, the second
  // from 10 to 12. Position {1, 12} is thus row 1, column 12 - 10 = 2, at offset 1 * 3 + 2 = 5.
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {3, 10}};
  SAFEARRAY* grid = SafeArrayCreate(VT_I4, 2, bounds);
  LONG at[2] = {1, 12};
  LONG value = 99;
  ASSERT_EQ(SafeArrayPutElement(grid, at, &value), S_OK);
  EXPECT_EQ(static_cast<LONG*>(grid->pvData)[1 * 3 + 2], 99);  // rightmost index varies fastest
  SafeArrayGetUBound(grid, 2, &upper);
  EXPECT_EQ(upper, 12);
  SafeArrayDestroy(grid);
  EXPECT_EQ(SafeArrayCreateVector(static_cast<VARTYPE>(36), 0, 1), nullptr);
}

// The class registry belongs to the process, so the test unregisters its class before it ends.
// Creation is tried first with no apartment open, which must fail although the class is
// registered.
TEST(ComRuntimeTest, CreatesRegisteredClassesOnlyInAnApartment) {
  const CLSID clsid = {0x1234, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
  vq::com::ComRegistry::Register(clsid, u"Lab.Counted.1", [](IUnknown** out) {
    *out = new Counted;
    return S_OK;
  });
  vq::com::ComPtr<IUnknown> object;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, object.OutVoid()), CO_E_NOTINITIALIZED);
  {
    vq::com::ComApartment apartment;
    EXPECT_EQ(apartment.Result(), S_OK);
    CLSID found;
    // The lookup ignores case and accepts the name without its version suffix: lab.counted finds
    // Lab.Counted.1.
    EXPECT_EQ(CLSIDFromProgID(u"lab.counted", &found), S_OK);
    EXPECT_EQ(found, clsid);
    EXPECT_EQ(CLSIDFromProgID(u"Lab.Other", &found), CO_E_CLASSSTRING);
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, object.OutVoid()), S_OK);
    vq::com::ComPtr<IDispatch> dispatch;
    EXPECT_EQ(object.As(IID_IDispatch, &dispatch), E_NOINTERFACE);
    // A failure set for a class wins over its registered factory. It is cleared before the class
    // is unregistered, so the last creation fails for the missing registration and not for the
    // fault.
    vq::com::ComRegistry::FailCreation(clsid, CO_E_SERVER_EXEC_FAILURE);
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, object.OutVoid()), CO_E_SERVER_EXEC_FAILURE);
    vq::com::ComRegistry::ClearFailures();
    vq::com::ComRegistry::Unregister(clsid);
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, object.OutVoid()), REGDB_E_CLASSNOTREG);
  }
  GUID parsed;
  // Digits are read in either case and written in lower case. The text refused below has 11 digits
  // in its last group instead of 12.
  ASSERT_TRUE(vq::com::GuidFromText(u"{25150F25-5734-11d2-a593-00c04f990d8a}", &parsed));
  EXPECT_EQ(vq::com::GuidToText(parsed), u"{25150f25-5734-11d2-a593-00c04f990d8a}");
  EXPECT_FALSE(vq::com::GuidFromText(u"{25150F25-5734-11d2-a593-00c04f990d8}", &parsed));
}
