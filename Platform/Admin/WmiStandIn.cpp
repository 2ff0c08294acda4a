/*
 * Plays the WMI client chain from locator to server object for one fixed namespace and query.
 * ConnectServer reads the server type from the lab once, and the value is then passed by copy
 * through Services and Enumerator to ServerObject, so later lab changes do not reach an open
 * connection. A counter shared by all connections tells how many queries were made.
 */
#include "Platform/Admin/WmiStandIn.h"

#include <atomic>
#include <memory>

#include "Platform/Admin/WmiApi.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Com/ComRuntime.h"
#include "Platform/Lab/CurrentLab.h"
#include "Platform/Win32/WideText.h"

const CLSID CLSID_WbemLocator = {0x4590f811, 0x1d3a, 0x11d0, {0x89, 0x1f, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
const IID IID_IWbemLocator = {0xdc12a687, 0x737f, 0x11cf, {0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};

// Only the proxy is checked; the security settings are accepted unread.
HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD, DWORD, OLECHAR*, DWORD, DWORD, void*, DWORD) {
  return proxy ? S_OK : E_INVALIDARG;
}

namespace vq::admin {

namespace {

std::atomic<int> g_queries{0};

class ServerObject : public com::ComObject<IWbemClassObject> {
 public:
  explicit ServerObject(int32_t type) : type_(type) {}
  HRESULT Get(LPCWSTR name, LONG, VARIANT* value, LONG* type, LONG*) override {
    if (!value) return E_POINTER;
    // An unknown property leaves *value untouched. For a known one the old content is overwritten
    // without being cleared, so the caller must have cleared it.
    if (VqWcsICmp(name, u"Type") != 0) return WBEM_E_NOT_FOUND;
    VariantInit(value);
    value->vt = VT_I4;
    value->lVal = type_;
    if (type) *type = VT_I4;
    return S_OK;
  }

 private:
  int32_t type_;
};

class Enumerator : public com::ComObject<IEnumWbemClassObject> {
 public:
  explicit Enumerator(int32_t type) : type_(type) {}
  // Yields its single object once. Asking for 1 gives S_OK and then WBEM_S_FALSE with none; asking
  // for 10 gives the object together with WBEM_S_FALSE at once.
  HRESULT Next(LONG, ULONG count, IWbemClassObject** objects, ULONG* returned) override {
    if (!objects || !returned) return E_POINTER;
    *returned = 0;
    if (count == 0 || done_) return WBEM_S_FALSE;
    done_ = true;
    objects[0] = new ServerObject(type_);
    *returned = 1;
    return count == 1 ? S_OK : WBEM_S_FALSE;
  }

 private:
  int32_t type_;
  bool done_ = false;
};

class Services : public com::ComObject<IWbemServices> {
 public:
  explicit Services(int32_t type) : type_(type) {}
  HRESULT ExecQuery(BSTR language, BSTR query, LONG, void*, IEnumWbemClassObject** enumerator) override {
    if (!enumerator) return E_POINTER;
    *enumerator = nullptr;
    // Counted before the text is checked, so refused queries count too.
    ++g_queries;
    if (VqWcsICmp(language, u"WQL") != 0 || VqWcsICmp(query, u"Select * from Exchange_Server") != 0) {
      return E_INVALIDARG;
    }
    *enumerator = new Enumerator(type_);
    return S_OK;
  }

 private:
  int32_t type_;
};

class Locator : public com::ComObject<IWbemLocator> {
 public:
  HRESULT ConnectServer(BSTR ns, BSTR, BSTR, BSTR, LONG, BSTR, void*, IWbemServices** services) override {
    if (!services) return E_POINTER;
    *services = nullptr;
    std::shared_ptr<lab::Lab> lab = lab::CurrentLab::Get();
    // The lab must be tested first, because the last condition reads through it.
    if (!lab || VqWcsICmp(ns, u"\\\\.\\root\\MicrosoftExchangeV2") != 0 || lab->localHost().wmiServerType < 0) {
      return WBEM_E_INVALID_NAMESPACE;
    }
    *services = new Services(lab->localHost().wmiServerType);
    return S_OK;
  }

 protected:
  bool AnswersInterface(REFIID iid) const override { return IsEqualIID(iid, IID_IWbemLocator); }
};

}  // namespace

void RegisterWmiLocator() {
  // Creating the locator works without a lab; the lack shows only at ConnectServer.
  com::ComRegistry::Register(CLSID_WbemLocator, u"WbemScripting.Locator", [](IUnknown** object) {
    *object = new Locator;
    return S_OK;
  });
}

int WmiControl::QueryCount() { return g_queries.load(); }

void WmiControl::Reset() { g_queries.store(0); }

}  // namespace vq::admin
