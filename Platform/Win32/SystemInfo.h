// The system-information calls of kernel32: the module handle of the
// already loaded "kernel32.dll", its exports "IsWow64Process" and
// "GetNativeSystemInfo", and the ordinary system information.
//
// This machine answers as a Windows of the architecture the settings name:
//   VQ_WINDOWS_64BIT        "1": the process runs as a 32-bit process on a
//                           64-bit Windows (IsWow64Process reports true);
//                           anything else or unset: a 32-bit Windows.
//   VQ_PROCESSOR_ARCHITECTURE  the native processor architecture number
//                           (0 x86 when unset; 9 x64 when VQ_WINDOWS_64BIT
//                           is set and this is unset).
// Tests may hide either export, or make IsWow64Process fail, through
// VqSystemInfoFaults.
#pragma once

#include "Platform/Win32/WinTypes.h"

typedef void (*FARPROC)();

enum : WORD {
  PROCESSOR_ARCHITECTURE_INTEL = 0,
  PROCESSOR_ARCHITECTURE_ALPHA64 = 7,
  PROCESSOR_ARCHITECTURE_IA64 = 6,
  PROCESSOR_ARCHITECTURE_AMD64 = 9,
  PROCESSOR_ARCHITECTURE_IA32_ON_WIN64 = 10,
};

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  DWORD dwNumberOfProcessors;
};

typedef BOOL (*LPFN_ISWOW64PROCESS)(HANDLE process, BOOL* wow64);
typedef void (*LPFN_GETNATIVESYSTEMINFO)(SYSTEM_INFO* info);

// A handle of a module that is already loaded, without taking a reference;
// only "kernel32.dll" (any case) is known here. Null otherwise.
HMODULE GetModuleHandleW(const WCHAR* name);
// An export of a module from GetModuleHandleW, or null.
FARPROC GetProcAddress(HMODULE module, const char* name);

BOOL IsWow64Process(HANDLE process, BOOL* wow64);
void GetNativeSystemInfo(SYSTEM_INFO* info);
void GetSystemInfo(SYSTEM_INFO* info);

// Test interface: faults of the kernel32 stand-in, all off by default.
struct VqSystemInfoFaults {
  bool hideIsWow64Process = false;
  bool hideGetNativeSystemInfo = false;
  bool failIsWow64Process = false;
};
void VqSetSystemInfoFaults(const VqSystemInfoFaults& faults);
