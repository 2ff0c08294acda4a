#include "ExchangeBackup/MailAccess/DotNetClass.h"

#include "ExchangeBackup/MailAccess/CrashGuard.h"
#include "ExchangeBackup/MailAccess/EwsFailLog.h"

namespace {

// Source lines of the guarded operations, as the crash line reports them.
constexpr int kLineExcuteMethod = 47;

// The arguments' copies may hold a secret (the account's password): their
// characters are cleared before the array frees them.
void WipeTexts(SAFEARRAY* array) {
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) return;
  // These bounds describe an empty array, so the loop does nothing if they cannot be read.
  LONG low = 0, high = -1;
  SafeArrayGetLBound(array, 1, &low);
  SafeArrayGetUBound(array, 1, &high);
  VARIANT* items = static_cast<VARIANT*>(data);
  // The data pointer starts at the first element whatever the lower bound is, so the index runs
  // from 0 to high - low.
  for (LONG i = 0; i <= high - low; ++i) {
    if (items[i].vt != VT_BSTR || items[i].bstrVal == nullptr) continue;
    // Volatile keeps the compiler from dropping writes to memory that is about to be freed.
    volatile OLECHAR* units = items[i].bstrVal;
    for (UINT n = 0; n < SysStringLen(items[i].bstrVal); ++n) units[n] = 0;
  }
  SafeArrayUnaccessData(array);
}

}  // namespace

// The returned pointer is borrowed: the cache holds the reference, and the caller must not release
// it. Failed lookups are not cached and are tried again on the next call.
_MethodInfo* CDotNetClass::GetMethod(const std::u16string& name) {
  auto cached = m_methods.find(name);
  if (cached != m_methods.end()) return cached->second.Get();
  vq::com::ComPtr<_MethodInfo> method;
  HRESULT hr = E_POINTER;
  if (m_type) {
    vq::com::ComBstr text(name);
    hr = m_type->GetMethod_6(text.Get(), method.Out());
  }
  // A lookup can succeed and still give no method, as .NET does for an unknown name, so the
  // pointer is tested too.
  if (FAILED(hr) || !method) {
    WriteFailStep(u"CDotNetClass::GetMethod", __LINE__, static_cast<uint32_t>(hr));
    return nullptr;
  }
  _MethodInfo* found = method.Get();
  m_methods.emplace(name, std::move(method));
  return found;
}

int CDotNetClass::ExcuteMethod(const std::u16string& name, const VARIANT& instance, VARIANT* result,
                               const std::vector<vq::com::ComVariant>& arguments) {
  return vq::mail::Guarded(u"CDotNetClass::ExcuteMethod", kLineExcuteMethod, 0, [&]() -> int {
    _MethodInfo* method = GetMethod(name);
    if (method == nullptr) {
      WriteFailStep(u"CDotNetClass::ExcuteMethod", __LINE__, 0);
      return 0;
    }
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(arguments.size()));
    if (array == nullptr) {
      WriteFailStep(u"CDotNetClass::ExcuteMethod", __LINE__, static_cast<uint32_t>(E_OUTOFMEMORY));
      return 0;
    }
    for (LONG i = 0; i < static_cast<LONG>(arguments.size()); ++i) {
      const HRESULT put = SafeArrayPutElement(array, &i, &arguments[static_cast<size_t>(i)]);
      if (FAILED(put)) {
        SafeArrayDestroy(array);
        WriteFailStep(u"CDotNetClass::ExcuteMethod", __LINE__, static_cast<uint32_t>(put));
        return 0;
      }
    }
    const HRESULT hr = method->Invoke_3(instance, array, result);
    WipeTexts(array);
    SafeArrayDestroy(array);
    if (FAILED(hr)) {
      WriteFailStep(u"CDotNetClass::ExcuteMethod", __LINE__, static_cast<uint32_t>(hr));
      return 0;
    }
    return 1;
  });
}
