#include "ExchangeBackup/MailAccess/DotNetObj.h"

#include "ExchangeBackup/MailAccess/EwsFailLog.h"

CDotNetObj::CDotNetObj(CDotNetRun* run, const char16_t* typeName) : m_pRun(run) {
  // Without a run or a type name m_pClass stays null, and the operations below then log or return
  // a failure value instead of calling.
  if (m_pRun != nullptr && typeName != nullptr) m_pClass = m_pRun->LoadClass(typeName);
}

bool CDotNetObj::IsValid() const {
  return m_pRun != nullptr && m_pClass != nullptr && (m_instance.vt == VT_UNKNOWN || m_instance.vt == VT_DISPATCH);
}

bool CDotNetObj::Invoke(const char16_t* member, const std::vector<vq::com::ComVariant>& arguments, VARIANT* result) {
  const bool called = m_pClass != nullptr && m_pClass->ExcuteMethod(member, m_instance, result, arguments) == 1;
  if (!called) m_callFailed = true;
  return called;
}

bool CDotNetObj::Int32Of(const VARIANT& value, int32_t* out) {
  // Ruled out first because VariantChangeType turns an empty value into 0, which would make a
  // member that answered nothing look like a success status.
  if (value.vt == VT_EMPTY || value.vt == VT_NULL) return false;
  vq::com::ComVariant number;
  // Other number types and numeric text are accepted too: a VT_BSTR of "3" gives 3, while "abc"
  // fails and leaves out untouched.
  if (FAILED(VariantChangeType(&number, &value, 0, VT_I4))) return false;
  *out = number.lVal;
  return true;
}

vq::com::ComVariant CDotNetObj::Index(int32_t index) { return vq::com::ComVariant::Int32(index); }

int CDotNetObj::Initialize() {
  if (m_pClass == nullptr) {
    WriteFailStep(u"CDotNetObj::Initialize", __LINE__, 0);
    return kCallFailed;
  }
  vq::com::ComVariant result;
  int32_t status = -1;
  if (Invoke(u"Initialize", {}, &result) && Int32Of(result, &status) && status == 0) return kCallDone;
  return kCallFailed;
}

void CDotNetObj::UnInitialize() {
  if (m_pClass == nullptr) {
    WriteFailStep(u"CDotNetObj::UnInitialize", __LINE__, 0);
    return;
  }
  vq::com::ComVariant result;
  Invoke(u"UnInitialize", {}, &result);
}

std::u16string CDotNetObj::GetAttribute(const std::u16string& name) {
  if (m_pClass == nullptr) {
    WriteFailStep(u"CDotNetObj::GetAttribute", __LINE__, 0);
    return std::u16string();
  }
  vq::com::ComVariant result;
  // A failed call and a blank attribute both read as an empty string; a caller that must tell them
  // apart asks CallFailed afterwards.
  if (!Invoke(u"GetAttribute", {vq::com::ComVariant::Text(name)}, &result)) return std::u16string();
  return vq::com::VariantText(result);
}

void CDotNetObj::SetAttribute(const std::u16string& name, const std::u16string& value) {
  if (m_pClass == nullptr) {
    WriteFailStep(u"CDotNetObj::SetAttribute", __LINE__, 0);
    return;
  }
  vq::com::ComVariant result;
  Invoke(u"SetAttribute", {vq::com::ComVariant::Text(name), vq::com::ComVariant::Text(value)}, &result);
}

void CDotNetObj::FailNoClass(const char16_t* operation, int line) { WriteFailStep(operation, line, 0); }

int32_t CDotNetObj::CallCount(const char16_t* operation, const char16_t* member) {
  if (m_pClass == nullptr) {
    FailNoClass(operation, __LINE__);
    return 0;
  }
  vq::com::ComVariant result;
  int32_t count = 0;
  // The 0 of a failure equals a true count of 0, so a loop over the items just does not run, and
  // CallFailed tells whether the call went wrong.
  return Invoke(member, {}, &result) && Int32Of(result, &count) ? count : 0;
}
