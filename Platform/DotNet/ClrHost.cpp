#include "Platform/DotNet/ClrHost.h"

#include <atomic>
#include <memory>
#include <vector>

#include "Platform/Com/ComPtr.h"
#include "Platform/Com/SingleInterfaceObject.h"
#include "Platform/DotNet/ManagedAdapter.h"
#include "Platform/Lab/CurrentLab.h"
#include "Platform/Lab/LabText.h"
#include "Platform/Win32/LastError.h"
#include "Platform/Win32/WideText.h"

// The header declares these extern, so clients and this code use the same constants. The CLSIDs
// are compared by value below; the IIDs are bound by address as template arguments of the objects
// that implement them.
const CLSID CLSID_CLRMetaHost = {0x9280188d, 0x0e8e, 0x4867, {0xb3, 0x0c, 0x7f, 0xa8, 0x38, 0x84, 0xe8, 0xde}};
const IID IID_ICLRMetaHost = {0xd332db9e, 0xb9b3, 0x4125, {0x82, 0x07, 0xa1, 0x48, 0x84, 0xf5, 0x32, 0x16}};
const IID IID_ICLRRuntimeInfo = {0xbd39d1d2, 0xba2f, 0x486a, {0x89, 0xb0, 0xb4, 0xb0, 0xcb, 0x46, 0x68, 0x91}};
const CLSID CLSID_CorRuntimeHost = {0xcb2f6723, 0xab3a, 0x11d2, {0x9c, 0x40, 0x00, 0xc0, 0x4f, 0xa3, 0x0a, 0x3e}};
const IID IID_ICorRuntimeHost = {0xcb2f6722, 0xab3a, 0x11d2, {0x9c, 0x40, 0x00, 0xc0, 0x4f, 0xa3, 0x0a, 0x3e}};
const IID IID__AppDomain = {0x05f696dc, 0x2b29, 0x3663, {0xad, 0x8b, 0xc4, 0x38, 0x9c, 0xf2, 0xa7, 0x13}};
const IID IID__Assembly = {0x17156360, 0x2f1a, 0x384a, {0xbc, 0x52, 0xfd, 0xe9, 0x3c, 0x21, 0x5c, 0x5b}};
const IID IID__Type = {0xbca8b44d, 0xaad6, 0x3a86, {0x8a, 0xb7, 0x03, 0x34, 0x9f, 0x4f, 0x2d, 0xa2}};
const IID IID__MethodInfo = {0xffcc1b5d, 0xecb8, 0x38dd, {0x9b, 0x01, 0x3d, 0xc8, 0xab, 0xc2, 0xaa, 0x5f}};

namespace vq::dotnet {

// One set for the whole process, built on first use. ManagedAdapter.cpp consults the same set, so
// hosting steps and managed members share one space of operation names.
vq::ews::StandInFaults& Faults() {
  static vq::ews::StandInFaults faults;
  return faults;
}

namespace {

// Counts hosts that are running, not calls of Start: the started_ flag of each host lets it add
// one at most.
std::atomic<int> g_startedHosts{0};

// The answer a test chose for the operation, if any.
bool Failed(const char* operation, HRESULT* hr) {
  // A hosting step has no empty result to give, so kEmptyAnswer turns into E_FAIL here; managed
  // members treat the same value as success with nothing returned.
  HRESULT chosen = S_OK;
  if (!Faults().Find(operation, &chosen)) return false;
  *hr = chosen == vq::ews::StandInFaults::kEmptyAnswer ? E_FAIL : chosen;
  return true;
}

// Two separate answers, because a runtime can be installed and still not be loadable: GetRuntime
// needs only the first, activation needs both.
struct Installed {
  bool found = false;
  bool loadable = false;
};

Installed FindRuntime(std::u16string_view version) {
  Installed out;
  std::shared_ptr<vq::lab::Lab> lab = vq::lab::CurrentLab::Get();
  if (!lab) return out;
  // The loop does not stop at a match, so if a version is listed twice, the last entry decides
  // whether it is loadable.
  for (const vq::lab::DotNetRuntime& runtime : lab->localHost().dotNetRuntimes) {
    if (vq::lab::EqualsNoCase(runtime.version, version)) {
      out.found = true;
      out.loadable = runtime.loadable;
    }
  }
  return out;
}

bool AdapterInstalled() {
  std::shared_ptr<vq::lab::Lab> lab = vq::lab::CurrentLab::Get();
  return lab && lab->localHost().managedEwsAdapter;
}

// Building a string from a null pointer is undefined, so a null version becomes an empty text.
std::u16string Text(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

// Passes the creation reference of a new object straight to the caller, who must release it. No
// QueryInterface is needed, since the assignment converts to the interface at compile time.
template <class Object, class Interface>
HRESULT HandOut(Object* object, Interface** out) {
  *out = object;
  return S_OK;
}

class MethodInfo : public vq::com::SingleInterfaceObject<_MethodInfo, &IID__MethodInfo> {
 public:
  MethodInfo(std::u16string type, std::u16string name) : type_(std::move(type)), name_(std::move(name)) {}

  HRESULT Invoke_3(VARIANT instance, SAFEARRAY* arguments, VARIANT* result) override {
    HRESULT hr = S_OK;
    if (Failed("Invoke_3", &hr)) return hr;
    if (result == nullptr) return E_POINTER;
    if ((instance.vt != VT_UNKNOWN && instance.vt != VT_DISPATCH) || instance.punkVal == nullptr) return COR_E_TARGET;
    vq::com::ComPtr<ManagedObject> object;
    if (FAILED(instance.punkVal->QueryInterface(IID_ManagedObject, object.OutVoid())) || object->TypeName() != type_) {
      return COR_E_TARGET;
    }
    std::vector<VARIANT> args;
    if (arguments != nullptr) {
      VARTYPE kind = VT_EMPTY;
      if (SafeArrayGetDim(arguments) != 1 || FAILED(SafeArrayGetVartype(arguments, &kind)) || kind != VT_VARIANT) {
        return E_INVALIDARG;
      }
      LONG low = 0, high = -1;
      SafeArrayGetLBound(arguments, 1, &low);
      SafeArrayGetUBound(arguments, 1, &high);
      void* data = nullptr;
      if (FAILED(SafeArrayAccessData(arguments, &data))) return E_INVALIDARG;
      const VARIANT* items = static_cast<const VARIANT*>(data);
      // The arguments stay the array's; the member only reads them.
      for (LONG i = 0; i <= high - low; ++i) args.push_back(items[i]);
      SafeArrayUnaccessData(arguments);
    }
    return object->Call(name_, args, result);
  }

 private:
  std::u16string type_;
  std::u16string name_;
};

class TypeInfo : public vq::com::SingleInterfaceObject<_Type, &IID__Type> {
 public:
  explicit TypeInfo(std::u16string name) : name_(std::move(name)) {}

  // Success does not prove that the member exists: for an unknown name the result is S_OK with a
  // null method, so callers must test the pointer as well.
  HRESULT GetMethod_6(BSTR name, _MethodInfo** method) override {
    if (method == nullptr) return E_POINTER;
    *method = nullptr;
    HRESULT hr = S_OK;
    if (Failed("GetMethod_6", &hr)) return hr;
    const std::u16string member = vq::com::BstrText(name);
    // An unknown member is no method, as reflection answers it.
    if (!TypeHasMember(name_, member)) return S_OK;
    return HandOut(new MethodInfo(name_, member), method);
  }

 private:
  std::u16string name_;
};

class Assembly : public vq::com::SingleInterfaceObject<_Assembly, &IID__Assembly> {
 public:
  HRESULT GetType_2(BSTR typeName, _Type** type) override {
    if (type == nullptr) return E_POINTER;
    *type = nullptr;
    HRESULT hr = S_OK;
    if (Failed("GetType_2", &hr)) return hr;
    const std::u16string name = vq::com::BstrText(typeName);
    if (!IsAdapterType(name)) return COR_E_TYPELOAD;
    return HandOut(new TypeInfo(name), type);
  }
  // Narrower than GetType_2: a type can be known and still not be creatable, which ends in
  // COR_E_TYPELOAD. The caller must pass an initialized VARIANT, as its old value is freed; that
  // happens only once the object exists, so a failure leaves it untouched.
  HRESULT CreateInstance(BSTR typeName, VARIANT* instance) override {
    if (instance == nullptr) return E_POINTER;
    HRESULT hr = S_OK;
    if (Failed("CreateInstance", &hr)) return hr;
    ManagedObject* object = CreateAdapterInstance(vq::com::BstrText(typeName));
    if (object == nullptr) return COR_E_TYPELOAD;
    VariantClear(instance);
    instance->vt = VT_UNKNOWN;
    // The VARIANT takes over the creation reference, so no AddRef is made and VariantClear later
    // releases it.
    instance->punkVal = object;
    return S_OK;
  }
};

class AppDomain : public vq::com::SingleInterfaceObject<_AppDomain, &IID__AppDomain> {
 public:
  HRESULT Load_2(BSTR assemblyName, _Assembly** assembly) override {
    if (assembly == nullptr) return E_POINTER;
    *assembly = nullptr;
    HRESULT hr = S_OK;
    if (Failed("Load_2", &hr)) return hr;
    // A display name may carry ", Version=..." and the like after the name.
    std::u16string name = vq::com::BstrText(assemblyName);
    name = name.substr(0, name.find(u','));
    if (!vq::lab::EqualsNoCase(name, kAdapterAssembly) || !AdapterInstalled()) return COR_E_FILENOTFOUND;
    return HandOut(new Assembly(), assembly);
  }
};

class RuntimeHost : public vq::com::SingleInterfaceObject<ICorRuntimeHost, &IID_ICorRuntimeHost> {
 public:
  ~RuntimeHost() override {
    // A host released without Stop must still leave the count.
    if (started_) --g_startedHosts;
  }
  HRESULT Start() override {
    HRESULT hr = S_OK;
    if (Failed("Start", &hr)) return hr;
    // Repeated Start calls count once, and Stop subtracts only from a running host, so the count
    // cannot drop below zero.
    if (!started_) ++g_startedHosts;
    started_ = true;
    return S_OK;
  }
  HRESULT Stop() override {
    if (started_) --g_startedHosts;
    started_ = false;
    return S_OK;
  }
  HRESULT GetDefaultDomain(IUnknown** domain) override {
    if (domain == nullptr) return E_POINTER;
    *domain = nullptr;
    HRESULT hr = S_OK;
    if (Failed("GetDefaultDomain", &hr)) return hr;
    if (!started_) return HOST_E_INVALIDOPERATION;
    *domain = new AppDomain();
    return S_OK;
  }

 private:
  bool started_ = false;
};

HRESULT NewRuntimeHost(REFCLSID clsid, REFIID iid, void** object) {
  if (!IsEqualCLSID(clsid, CLSID_CorRuntimeHost)) return CLASS_E_CLASSNOTAVAILABLE;
  RuntimeHost* host = new RuntimeHost();
  // QueryInterface adds the caller's reference and Release drops the creation one. If the
  // interface is not supported, that Release destroys the host. The other factories here use the
  // same pattern.
  const HRESULT hr = host->QueryInterface(iid, object);
  host->Release();
  return hr;
}

class RuntimeInfo : public vq::com::SingleInterfaceObject<ICLRRuntimeInfo, &IID_ICLRRuntimeInfo> {
 public:
  explicit RuntimeInfo(bool loadable) : loadable_(loadable) {}

  HRESULT IsLoadable(BOOL* loadable) override {
    if (loadable == nullptr) return E_POINTER;
    HRESULT hr = S_OK;
    if (Failed("IsLoadable", &hr)) return hr;
    *loadable = loadable_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT GetInterface(REFCLSID clsid, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    HRESULT hr = S_OK;
    if (Failed("GetInterface", &hr)) return hr;
    if (!loadable_) return CLR_E_SHIM_RUNTIMELOAD;
    return NewRuntimeHost(clsid, iid, object);
  }

 private:
  bool loadable_;
};

class MetaHost : public vq::com::SingleInterfaceObject<ICLRMetaHost, &IID_ICLRMetaHost> {
 public:
  HRESULT GetRuntime(LPCWSTR version, REFIID iid, void** runtime) override {
    if (runtime == nullptr) return E_POINTER;
    *runtime = nullptr;
    HRESULT hr = S_OK;
    if (Failed("GetRuntime", &hr)) return hr;
    // An installed runtime that cannot be loaded is still returned; the caller learns of it from
    // IsLoadable, or from GetInterface failing.
    const Installed installed = FindRuntime(Text(version));
    if (!installed.found) return CLR_E_SHIM_RUNTIMELOAD;
    RuntimeInfo* info = new RuntimeInfo(installed.loadable);
    hr = info->QueryInterface(iid, runtime);
    info->Release();
    return hr;
  }
};

HRESULT ClrCreateInstance(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  HRESULT hr = S_OK;
  if (Failed("CLRCreateInstance", &hr)) return hr;
  if (!IsEqualCLSID(clsid, CLSID_CLRMetaHost)) return CLASS_E_CLASSNOTAVAILABLE;
  MetaHost* host = new MetaHost();
  hr = host->QueryInterface(iid, object);
  host->Release();
  return hr;
}

HRESULT CorBindToRuntime(LPCWSTR version, LPCWSTR flavour, DWORD startupFlags, REFCLSID clsid, REFIID iid,
                         void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  HRESULT hr = S_OK;
  if (Failed("CorBindToRuntimeEx", &hr)) return hr;
  const Installed installed = FindRuntime(Text(version));
  // This older route has no runtime object to question, so both conditions are settled in one
  // step.
  if (!installed.found || !installed.loadable) return CLR_E_SHIM_RUNTIMELOAD;
  return NewRuntimeHost(clsid, iid, object);
}

// The library handle: any non-null token.
char g_library = 0;

bool HasRuntime(bool version4Only) {
  std::shared_ptr<vq::lab::Lab> lab = vq::lab::CurrentLab::Get();
  if (!lab) return false;
  for (const vq::lab::DotNetRuntime& runtime : lab->localHost().dotNetRuntimes) {
    // A prefix test: rfind from position 0 can match only at the start, so "v4.0.30319" passes and
    // "v2.0.50727" does not.
    if (!version4Only || runtime.version.rfind(u"v4", 0) == 0) return true;
  }
  return false;
}

}  // namespace

int StartedHosts() { return g_startedHosts; }

}  // namespace vq::dotnet

HMODULE VqDotNetLoadLibraryW(LPCWSTR name) {
  if (name == nullptr || !vq::lab::EqualsNoCase(name, u"mscoree.dll") || !vq::dotnet::HasRuntime(false)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Only the address matters; VqDotNetGetProcAddress recognises the library by comparing against
  // it.
  return &vq::dotnet::g_library;
}

void* VqDotNetGetProcAddress(HMODULE library, const char* name) {
  if (library == &vq::dotnet::g_library && name != nullptr) {
    const std::string symbol(name);
    if (symbol == "CLRCreateInstance" && vq::dotnet::HasRuntime(true)) {
      // The caller casts this pointer back to CLRCreateInstanceFn, so the signature must stay
      // identical to that typedef; the same holds for CorBindToRuntime and CorBindToRuntimeExFn.
      return reinterpret_cast<void*>(&vq::dotnet::ClrCreateInstance);
    }
    if (symbol == "CorBindToRuntimeEx" && vq::dotnet::HasRuntime(false)) {
      return reinterpret_cast<void*>(&vq::dotnet::CorBindToRuntime);
    }
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}
