#include "ExchangeBackup/ExchangeAdmin/WmiServerType.h"

#include <atomic>

#include "Platform/Admin/WmiApi.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/ComRuntime.h"

namespace {

std::atomic<int32_t> g_queried{0};
std::atomic<int32_t> g_serverType{3};

}  // namespace

int32_t QueryExchangeServerType() {
  int32_t expected = 0;
  if (!g_queried.compare_exchange_strong(expected, 1)) return g_serverType.load();
  CoInitialize(nullptr);
  CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                       0, nullptr);
  vq::com::ComPtr<IWbemLocator> locator;
  if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, locator.OutVoid())) ||
      !locator) {
    return g_serverType.load();
  }
  vq::com::ComBstr ns(u"\\\\.\\root\\MicrosoftExchangeV2");
  vq::com::ComPtr<IWbemServices> services;
  if (FAILED(locator->ConnectServer(ns.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.Out())) ||
      !services) {
    return g_serverType.load();
  }
  vq::com::ComBstr language(u"WQL");
  vq::com::ComBstr query(u"Select * from Exchange_Server");
  vq::com::ComPtr<IEnumWbemClassObject> enumerator;
  if (FAILED(services->ExecQuery(language.Get(), query.Get(), WBEM_FLAG_FORWARD_ONLY, nullptr, enumerator.Out())) ||
      !enumerator) {
    return g_serverType.load();
  }
  SEC_WINNT_AUTH_IDENTITY_W identity = {};
  identity.Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
  if (FAILED(CoSetProxyBlanket(enumerator.Get(), RPC_C_AUTHN_DEFAULT, RPC_C_AUTHZ_DEFAULT, nullptr,
                               RPC_C_AUTHN_LEVEL_PKT_PRIVACY, RPC_C_IMP_LEVEL_IMPERSONATE, &identity, 0))) {
    return g_serverType.load();
  }
  IWbemClassObject* object = nullptr;
  ULONG returned = 0;
  enumerator->Next(WBEM_NO_WAIT, 1, &object, &returned);
  if (returned == 0 || !object) return g_serverType.load();
  vq::com::ComPtr<IWbemClassObject> server = vq::com::ComPtr<IWbemClassObject>::Adopt(object);
  vq::com::ComVariant type;
  if (FAILED(server->Get(u"Type", 0, type.Out(), nullptr, nullptr))) return g_serverType.load();
  vq::com::ComVariant number;
  if (FAILED(VariantChangeType(&number, &type, 0, VT_I4))) return g_serverType.load();
  int32_t value = number.lVal & 0xF;
  if (value > 3) value = 3;
  g_serverType.store(value);
  return value;
}

void ForgetExchangeServerType() {
  g_queried.store(0);
  g_serverType.store(3);
}
