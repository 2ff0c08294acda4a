// The shapes of the WMI client calls: the locator, a namespace's services,
// a query's enumerator and the objects it yields.
#pragma once

#include "Platform/Com/ComTypes.h"
#include "Platform/Com/Variant.h"

#define WBEM_FLAG_FORWARD_ONLY 0x20
#define WBEM_NO_WAIT 0
#define WBEM_E_INVALID_NAMESPACE ((HRESULT)0x8004100EL)
#define WBEM_E_NOT_FOUND ((HRESULT)0x80041002L)
// A success code, so SUCCEEDED holds for it; a loop over an enumerator has to look at the returned
// count as well.
#define WBEM_S_FALSE ((HRESULT)1)
#define RPC_C_AUTHN_LEVEL_DEFAULT 0
#define RPC_C_AUTHN_LEVEL_PKT_PRIVACY 6
#define RPC_C_IMP_LEVEL_IMPERSONATE 3
#define RPC_C_AUTHN_DEFAULT 0xFFFFFFFFu
#define RPC_C_AUTHZ_DEFAULT 0xFFFFFFFFu
#define SEC_WINNT_AUTH_IDENTITY_UNICODE 0x2

// The destructor is protected and not virtual in these interfaces, so an object cannot be deleted
// through them; its life ends through Release.
struct IWbemClassObject : IUnknown {
  virtual HRESULT Get(LPCWSTR name, LONG flags, VARIANT* value, LONG* type, LONG* flavor) = 0;

 protected:
  ~IWbemClassObject() = default;
};

struct IEnumWbemClassObject : IUnknown {
  // Hands out up to count objects; WBEM_S_FALSE when fewer came back.
  virtual HRESULT Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) = 0;

 protected:
  ~IEnumWbemClassObject() = default;
};

struct IWbemServices : IUnknown {
  virtual HRESULT ExecQuery(BSTR language, BSTR query, LONG flags, void* context,
                            IEnumWbemClassObject** enumerator) = 0;

 protected:
  ~IWbemServices() = default;
};

// The chain starts here: ConnectServer gives the services of a namespace, ExecQuery an enumerator,
// Next the objects and Get their properties. Each interface pointer handed out carries a reference
// that the caller must release.
struct IWbemLocator : IUnknown {
  virtual HRESULT ConnectServer(BSTR ns, BSTR user, BSTR password, BSTR locale, LONG flags, BSTR authority,
                                void* context, IWbemServices** services) = 0;

 protected:
  ~IWbemLocator() = default;
};

// The lengths count characters without the terminator. The structure only points to its texts, so
// they must outlive its use.
struct SEC_WINNT_AUTH_IDENTITY_W {
  WCHAR* User;
  ULONG UserLength;
  WCHAR* Domain;
  ULONG DomainLength;
  WCHAR* Password;
  ULONG PasswordLength;
  ULONG Flags;
};

HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD authnService, DWORD authzService, OLECHAR* principal, DWORD authnLevel,
                          DWORD impLevel, void* authInfo, DWORD capabilities);

extern const CLSID CLSID_WbemLocator;
extern const IID IID_IWbemLocator;
