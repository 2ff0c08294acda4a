/*
 * Answers architecture queries from environment settings, not from the machine the process runs
 * on. A caller takes the module handle from GetModuleHandleW and passes it to GetProcAddress,
 * which hands out the same functions that can be called directly. The fault flags are process-wide
 * and read at each call. Hiding an export affects later lookups only, while the IsWow64Process
 * failure also reaches pointers already handed out.
 */
#include "Platform/Win32/SystemInfo.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "Platform/Win32/Environment.h"
#include "Platform/Win32/LastError.h"
#include "Platform/Win32/Privileges.h"

namespace {

std::atomic<bool> g_hideWow64{false};
std::atomic<bool> g_hideNative{false};
std::atomic<bool> g_failWow64{false};

// Only the address matters: it is the module handle, and GetProcAddress compares against it.
char g_kernel32Tag;

bool Windows64() {
  std::string value;
  return VqGetEnv("VQ_WINDOWS_64BIT", &value) && value == "1";
}

WORD NativeArchitecture() {
  std::string value;
  if (VqGetEnv("VQ_PROCESSOR_ARCHITECTURE", &value) && !value.empty()) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(value.c_str(), &end, 10);
    // The whole text must be a decimal number up to 65535: "9" gives 9, while "9x" or "70000"
    // falls back to the default for the bitness.
    if (end != value.c_str() && *end == 0 && n <= 0xFFFF) return static_cast<WORD>(n);
  }
  return static_cast<WORD>(Windows64() ? PROCESSOR_ARCHITECTURE_AMD64 : PROCESSOR_ARCHITECTURE_INTEL);
}

bool IsKernel32(const WCHAR* name) {
  static const char kName[] = "kernel32.dll";
  size_t i = 0;
  for (; name[i] != 0; ++i) {
    // Stops a longer name before kName is read past its 12 characters.
    if (i >= sizeof(kName) - 1) return false;
    WCHAR c = name[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<WCHAR>(c - u'A' + u'a');
    if (c != static_cast<WCHAR>(kName[i])) return false;
  }
  // A mere prefix such as "kernel32" ends the loop at 8, not 12, and is refused.
  return i == sizeof(kName) - 1;
}

void Fill(SYSTEM_INFO* info, WORD architecture) {
  info->wProcessorArchitecture = architecture;
  info->wReserved = 0;
  info->dwPageSize = 4096;
  info->dwNumberOfProcessors = 1;
}

}  // namespace

HMODULE GetModuleHandleW(const WCHAR* name) {
  if (name == nullptr || !IsKernel32(name)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return &g_kernel32Tag;
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
  if (module == &g_kernel32Tag && name != nullptr) {
    const std::string n = name;
    if (n == "IsWow64Process" && !g_hideWow64.load())
      return reinterpret_cast<FARPROC>(static_cast<LPFN_ISWOW64PROCESS>(&IsWow64Process));
    if (n == "GetNativeSystemInfo" && !g_hideNative.load())
      return reinterpret_cast<FARPROC>(static_cast<LPFN_GETNATIVESYSTEMINFO>(&GetNativeSystemInfo));
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

BOOL IsWow64Process(HANDLE process, BOOL* wow64) {
  // On failure *wow64 keeps its old value.
  if (wow64 == nullptr || process != GetCurrentProcess() || g_failWow64.load()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  *wow64 = Windows64() ? 1 : 0;
  return 1;
}

void GetNativeSystemInfo(SYSTEM_INFO* info) {
  if (info != nullptr) Fill(info, NativeArchitecture());
}

// A 32-bit process sees an x86 machine here, whatever the native one is.
void GetSystemInfo(SYSTEM_INFO* info) {
  if (info != nullptr) Fill(info, Windows64() ? static_cast<WORD>(PROCESSOR_ARCHITECTURE_INTEL) : NativeArchitecture());
}

void VqSetSystemInfoFaults(const VqSystemInfoFaults& faults) {
  g_hideWow64.store(faults.hideIsWow64Process);
  g_hideNative.store(faults.hideGetNativeSystemInfo);
  g_failWow64.store(faults.failIsWow64Process);
}
