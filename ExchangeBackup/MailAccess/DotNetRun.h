// The .NET runtime hosted in the plug-in's process for the managed EWS
// adapter assembly "QfEWSAdapter": runtime selection by version, start,
// default application domain, the loaded assembly and a cache of its types.
//
// Every failure writes a failed-step line and leaves the object usable: a
// failed load releases all it took, so that another version (or the EWS COM
// adapter) can be tried.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "ExchangeBackup/MailAccess/DotNetClass.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/DotNet/ClrHost.h"

class CDotNetRun {
 public:
  // Loads the runtime host library and looks up its two entry points.
  CDotNetRun();
  virtual ~CDotNetRun();
  CDotNetRun(const CDotNetRun&) = delete;
  CDotNetRun& operator=(const CDotNetRun&) = delete;

  // 1 when the adapter assembly is loaded: "v4.0.30319", then "v2.0.50727",
  // then the version of [DotNetRun] Version when it is neither.
  int Init();
  // Releases the type cache, the assembly, the domain, the host after
  // stopping it, the runtime information and the meta-host.
  void UnInit();
  // 1 loaded with that runtime version, 0 failed (everything released).
  int LoadAssembly(const std::u16string& version);
  // The managed type by name, from the cache or the assembly; null when the
  // assembly has no such type.
  CDotNetClass* LoadClass(const std::u16string& typeName);

 protected:
  _Assembly* Assembly() const { return m_assembly.Get(); }

 private:
  int LoadAssemblySteps(const std::u16string& version);

  vq::com::ComPtr<ICLRMetaHost> m_metaHost;
  vq::com::ComPtr<ICLRRuntimeInfo> m_runtimeInfo;
  vq::com::ComPtr<ICorRuntimeHost> m_runtimeHost;
  vq::com::ComPtr<IUnknown> m_domainUnknown;
  vq::com::ComPtr<_AppDomain> m_appDomain;
  vq::com::ComPtr<_Assembly> m_assembly;
  CLRCreateInstanceFn m_clrCreateInstance = nullptr;
  CorBindToRuntimeExFn m_corBindToRuntimeEx = nullptr;
  std::map<std::u16string, std::unique_ptr<CDotNetClass>> m_classes;
};
