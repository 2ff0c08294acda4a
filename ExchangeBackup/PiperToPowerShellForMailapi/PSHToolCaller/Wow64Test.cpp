#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/Wow64Test.h"

#include "Platform/Win32/Privileges.h"
#include "Platform/Win32/SystemInfo.h"

bool IsWow64System() {
  // kernel32 is always loaded; no reference is taken, none released.
  HMODULE kernel32 = GetModuleHandleW(u"kernel32.dll");
  if (kernel32 != nullptr) {
    auto isWow64 = reinterpret_cast<LPFN_ISWOW64PROCESS>(GetProcAddress(kernel32, "IsWow64Process"));
    BOOL wow64 = 0;
    if (isWow64 != nullptr && isWow64(GetCurrentProcess(), &wow64) != 0 && wow64 != 0) return true;
  }
  SYSTEM_INFO info{};
  auto native = kernel32 != nullptr
                    ? reinterpret_cast<LPFN_GETNATIVESYSTEMINFO>(GetProcAddress(kernel32, "GetNativeSystemInfo"))
                    : nullptr;
  if (native != nullptr) {
    native(&info);
  } else {
    GetSystemInfo(&info);
  }
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_IA64:
    case PROCESSOR_ARCHITECTURE_AMD64:
    case PROCESSOR_ARCHITECTURE_ALPHA64:
    case PROCESSOR_ARCHITECTURE_IA32_ON_WIN64: return true;
    default: return false;
  }
}
