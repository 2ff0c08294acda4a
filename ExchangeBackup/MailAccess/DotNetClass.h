// One managed type of the adapter assembly with the members already looked
// up on it; owned by the type cache of its CDotNetRun.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Platform/Com/ComPtr.h"
#include "Platform/DotNet/ClrHost.h"

class CDotNetClass {
 public:
  explicit CDotNetClass(vq::com::ComPtr<_Type> type) : m_type(std::move(type)) {}

  // The member of that name (cached after the first look-up), or null.
  _MethodInfo* GetMethod(const std::u16string& name);
  // Calls the member on the instance with the arguments in order, the
  // member's result into result. 1 invoked, 0 failed.
  int ExcuteMethod(const std::u16string& name, const VARIANT& instance, VARIANT* result,
                   const std::vector<vq::com::ComVariant>& arguments);

 private:
  vq::com::ComPtr<_Type> m_type;
  std::map<std::u16string, vq::com::ComPtr<_MethodInfo>> m_methods;
};
