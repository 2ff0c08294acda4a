// The .NET runtime host of this platform (the runtime host library
// "mscoree.dll" and the hosting and reflection interfaces reached through it),
// answering from the lab: the runtimes installed on the local host, whether
// each can be loaded, and whether the managed EWS adapter assembly is there.
//
//   HMODULE library = VqDotNetLoadLibraryW(u"mscoree.dll");
//   auto create = (CLRCreateInstanceFn)VqDotNetGetProcAddress(library, "CLRCreateInstance");
//   ICLRMetaHost* host; create(CLSID_CLRMetaHost, IID_ICLRMetaHost, (void**)&host); ...
//
// The library is there when any runtime is installed; it exports
// CLRCreateInstance when a runtime of version 4 is installed, and
// CorBindToRuntimeEx always. Managed objects are reached by reflection:
// _Assembly::GetType_2 and CreateInstance by type name, _Type::GetMethod_6 by
// member name, _MethodInfo::Invoke_3 with the arguments as a SAFEARRAY of
// VARIANT.
#pragma once

#include "Platform/Com/ComTypes.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Com/Variant.h"
#include "Platform/Ews/StandInFaults.h"

// Results of the runtime host.
#define CLR_E_SHIM_RUNTIMELOAD ((HRESULT)0x80131700L)   // no runtime of that version can be loaded
#define COR_E_FILENOTFOUND ((HRESULT)0x80070002L)       // no assembly of that name
#define COR_E_TYPELOAD ((HRESULT)0x80131522L)           // no type of that name
#define COR_E_MISSINGMETHOD ((HRESULT)0x80131513L)      // no member of that name
#define COR_E_TARGET ((HRESULT)0x80131603L)             // the instance is not of the member's type
#define COR_E_TARGETINVOCATION ((HRESULT)0x80131604L)   // the member raised
#define HOST_E_INVALIDOPERATION ((HRESULT)0x80131022L)  // the runtime is not started

// Startup flags of CorBindToRuntimeEx.
#define STARTUP_CONCURRENT_GC 0x1u
#define STARTUP_LOADER_OPTIMIZATION_SINGLE_DOMAIN 0x2u

extern const CLSID CLSID_CLRMetaHost;
extern const IID IID_ICLRMetaHost;
extern const IID IID_ICLRRuntimeInfo;
extern const CLSID CLSID_CorRuntimeHost;
extern const IID IID_ICorRuntimeHost;
extern const IID IID__AppDomain;
extern const IID IID__Assembly;
extern const IID IID__Type;
extern const IID IID__MethodInfo;

struct ICLRMetaHost : IUnknown {
  virtual HRESULT GetRuntime(LPCWSTR version, REFIID iid, void** runtime) = 0;

 protected:
  ~ICLRMetaHost() = default;
};

struct ICLRRuntimeInfo : IUnknown {
  virtual HRESULT IsLoadable(BOOL* loadable) = 0;
  virtual HRESULT GetInterface(REFCLSID clsid, REFIID iid, void** object) = 0;

 protected:
  ~ICLRRuntimeInfo() = default;
};

struct ICorRuntimeHost : IUnknown {
  virtual HRESULT Start() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT GetDefaultDomain(IUnknown** domain) = 0;

 protected:
  ~ICorRuntimeHost() = default;
};

struct _Assembly;
struct _Type;
struct _MethodInfo;

struct _AppDomain : IUnknown {
  // Loads an assembly by its display name.
  virtual HRESULT Load_2(BSTR assemblyName, _Assembly** assembly) = 0;

 protected:
  ~_AppDomain() = default;
};

struct _Assembly : IUnknown {
  virtual HRESULT GetType_2(BSTR typeName, _Type** type) = 0;
  // A new instance of the type (VT_UNKNOWN) into instance.
  virtual HRESULT CreateInstance(BSTR typeName, VARIANT* instance) = 0;

 protected:
  ~_Assembly() = default;
};

struct _Type : IUnknown {
  virtual HRESULT GetMethod_6(BSTR name, _MethodInfo** method) = 0;

 protected:
  ~_Type() = default;
};

struct _MethodInfo : IUnknown {
  // Calls the member on the instance with the arguments (a one-dimensional
  // SAFEARRAY of VARIANT, or null for none); the member's result into result.
  virtual HRESULT Invoke_3(VARIANT instance, SAFEARRAY* arguments, VARIANT* result) = 0;

 protected:
  ~_MethodInfo() = default;
};

typedef HRESULT (*CLRCreateInstanceFn)(REFCLSID clsid, REFIID iid, void** object);
typedef HRESULT (*CorBindToRuntimeExFn)(LPCWSTR version, LPCWSTR flavour, DWORD startupFlags, REFCLSID clsid,
                                        REFIID iid, void** object);

// The runtime host library by name ("mscoree.dll", any case); null with
// ERROR_MOD_NOT_FOUND when no runtime is installed. Never needs freeing.
HMODULE VqDotNetLoadLibraryW(LPCWSTR name);
// An export of that library, or null with ERROR_PROC_NOT_FOUND.
void* VqDotNetGetProcAddress(HMODULE library, const char* name);

namespace vq::dotnet {

// Test interface: the operations of the runtime host and of the managed
// adapter that a test makes fail, by name: "CLRCreateInstance",
// "CorBindToRuntimeEx", "GetRuntime", "IsLoadable", "GetInterface", "Start",
// "GetDefaultDomain", "Load_2", "GetType_2", "CreateInstance", "GetMethod_6",
// "Invoke_3", and the managed members by their names ("Connect",
// "GetFolder", ...; kEmptyAnswer: the member returns nothing).
vq::ews::StandInFaults& Faults();

// How many runtime hosts are started now (a test sees Stop).
int StartedHosts();

}  // namespace vq::dotnet
