#include "ExchangeBackup/MailAccess/DotNetRun.h"

#include <new>

#include "ExchangeBackup/MailAccess/CrashGuard.h"
#include "ExchangeBackup/MailAccess/EwsFailLog.h"
#include "ExchangeBackup/MailAccess/QfExchangeConfig.h"
#include "Platform/Win32/LastError.h"
#include "Platform/Win32/WideText.h"

namespace {

constexpr char16_t kAssemblyName[] = u"QfEWSAdapter";
constexpr const char16_t* kBuiltInVersions[] = {u"v4.0.30319", u"v2.0.50727"};

// Source lines of the guarded operations, as the crash line reports them.
constexpr int kLineLoadAssembly = 65;

bool SameVersion(const std::u16string& a, const std::u16string& b) { return VqWcsICmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

CDotNetRun::CDotNetRun() {
  HMODULE library = VqDotNetLoadLibraryW(u"mscoree.dll");
  if (library == nullptr) {
    WriteFailStep(u"CDotNetRun::CDotNetRun", __LINE__, GetLastError());
    return;
  }
  m_clrCreateInstance = reinterpret_cast<CLRCreateInstanceFn>(VqDotNetGetProcAddress(library, "CLRCreateInstance"));
  if (m_clrCreateInstance == nullptr) WriteFailStep(u"CDotNetRun::CDotNetRun", __LINE__, GetLastError());
  m_corBindToRuntimeEx = reinterpret_cast<CorBindToRuntimeExFn>(VqDotNetGetProcAddress(library, "CorBindToRuntimeEx"));
  if (m_corBindToRuntimeEx == nullptr) WriteFailStep(u"CDotNetRun::CDotNetRun", __LINE__, GetLastError());
}

CDotNetRun::~CDotNetRun() { UnInit(); }

int CDotNetRun::Init() {
  if (m_assembly) return 1;
  std::u16string configured = vq::mail::ReadConfigText(u"DotNetRun", u"Version");
  int result = 0;
  for (const char16_t* version : kBuiltInVersions) {
    // A configured version that equals a built-in one is dropped, so it is not tried twice. With
    // "V2.0.50727" configured, the loop tries v4.0.30319, then v2.0.50727, and nothing is left for
    // the extra attempt after it.
    if (SameVersion(configured, version)) configured.clear();
    result = LoadAssembly(version);
    if (result == 1) {
      configured.clear();
      break;
    }
  }
  if (!configured.empty()) result = LoadAssembly(configured);
  return result;
}

void CDotNetRun::UnInit() {
  // Release runs from the innermost object outwards: the cached types come from the assembly,
  // which lives in the domain, which lives in the host. They must be let go before Stop. Pointers
  // that LoadClass returned are dead from here on.
  m_classes.clear();
  m_assembly.Reset();
  m_appDomain.Reset();
  m_domainUnknown.Reset();
  if (m_runtimeHost) {
    m_runtimeHost->Stop();
    m_runtimeHost.Reset();
  }
  m_runtimeInfo.Reset();
  m_metaHost.Reset();
}

int CDotNetRun::LoadAssembly(const std::u16string& version) {
  const int loaded =
      vq::mail::Guarded(u"CDotNetRun::LoadAssembly", kLineLoadAssembly, -1, [&] { return LoadAssemblySteps(version); });
  if (loaded == 1) return 1;
  UnInit();
  return 0;
}

// 1 loaded; 0 after a failed step (logged).
int CDotNetRun::LoadAssemblySteps(const std::u16string& version) {
  auto fail = [](int line, HRESULT hr) {
    WriteFailStep(u"CDotNetRun::LoadAssembly", line, static_cast<uint32_t>(hr));
    return 0;
  };
  HRESULT hr = S_OK;
  if (m_clrCreateInstance != nullptr) {
    hr = m_clrCreateInstance(CLSID_CLRMetaHost, IID_ICLRMetaHost, m_metaHost.OutVoid());
    if (FAILED(hr) || !m_metaHost) return fail(__LINE__, hr);
    hr = m_metaHost->GetRuntime(version.c_str(), IID_ICLRRuntimeInfo, m_runtimeInfo.OutVoid());
    if (FAILED(hr) || !m_runtimeInfo) return fail(__LINE__, hr);
    BOOL loadable = FALSE;
    hr = m_runtimeInfo->IsLoadable(&loadable);
    if (FAILED(hr) || !loadable) return fail(__LINE__, hr);
    hr = m_runtimeInfo->GetInterface(CLSID_CorRuntimeHost, IID_ICorRuntimeHost, m_runtimeHost.OutVoid());
    if (FAILED(hr) || !m_runtimeHost) return fail(__LINE__, hr);
  } else if (m_corBindToRuntimeEx != nullptr) {
    hr =
        m_corBindToRuntimeEx(version.c_str(), u"srv", STARTUP_CONCURRENT_GC | STARTUP_LOADER_OPTIMIZATION_SINGLE_DOMAIN,
                             CLSID_CorRuntimeHost, IID_ICorRuntimeHost, m_runtimeHost.OutVoid());
    if (FAILED(hr) || !m_runtimeHost) return fail(__LINE__, hr);
  } else {
    return fail(__LINE__, E_NOTIMPL);
  }
  hr = m_runtimeHost->Start();
  if (FAILED(hr)) return fail(__LINE__, hr);
  hr = m_runtimeHost->GetDefaultDomain(m_domainUnknown.Out());
  if (FAILED(hr) || !m_domainUnknown) return fail(__LINE__, hr);
  hr = m_domainUnknown->QueryInterface(IID__AppDomain, m_appDomain.OutVoid());
  if (FAILED(hr) || !m_appDomain) return fail(__LINE__, hr);
  vq::com::ComBstr name(kAssemblyName);
  hr = m_appDomain->Load_2(name.Get(), m_assembly.Out());
  if (FAILED(hr) || !m_assembly) return fail(__LINE__, hr);
  return 1;
}

CDotNetClass* CDotNetRun::LoadClass(const std::u16string& typeName) {
  auto cached = m_classes.find(typeName);
  if (cached != m_classes.end()) return cached->second.get();
  vq::com::ComPtr<_Type> type;
  HRESULT hr = E_POINTER;
  if (m_assembly) {
    vq::com::ComBstr name(typeName);
    hr = m_assembly->GetType_2(name.Get(), type.Out());
  }
  // The pointer is tested as well as the result, because GetType_2 can succeed and still give no
  // type. Without an assembly, hr is still E_POINTER. A failed lookup is not cached, so asking
  // again repeats the query and the log line.
  if (FAILED(hr) || !type) {
    WriteFailStep(u"CDotNetRun::LoadClass", __LINE__, static_cast<uint32_t>(hr));
    return nullptr;
  }
  std::unique_ptr<CDotNetClass> wrapped(new (std::nothrow) CDotNetClass(std::move(type)));
  if (!wrapped) {
    WriteFailStep(u"CDotNetRun::LoadClass", __LINE__, static_cast<uint32_t>(-1));
    return nullptr;
  }
  // The raw pointer is taken before the move empties wrapped. The map keeps ownership; callers
  // must not delete it.
  CDotNetClass* found = wrapped.get();
  m_classes.emplace(typeName, std::move(wrapped));
  return found;
}
