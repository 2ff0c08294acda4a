// The 64-bit test of the manager factory over the system-information
// stand-in.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/Wow64Test.h"
#include "Platform/Win32/SystemInfo.h"

namespace {

class Wow64Fixture : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("VQ_WINDOWS_64BIT");
    unsetenv("VQ_PROCESSOR_ARCHITECTURE");
    VqSetSystemInfoFaults(VqSystemInfoFaults());
  }
};

TEST_F(Wow64Fixture, AnswersFromIsWow64ProcessOrTheNativeArchitecture) {
  struct Case {
    const char* windows64;     // VQ_WINDOWS_64BIT, null: unset
    const char* architecture;  // VQ_PROCESSOR_ARCHITECTURE, null: unset
    bool hideWow64, failWow64, hideNative;
    bool expected;
  } cases[] = {
      {nullptr, nullptr, false, false, false, false},  // a 32-bit Windows
      {"1", nullptr, false, false, false, true},       // IsWow64Process says so
      {"0", "9", false, false, false, true},           // native x64
      {nullptr, "6", false, false, false, true},       // Itanium
      {nullptr, "7", false, false, false, true},       // Alpha64
      {nullptr, "10", false, false, false, true},      // 32-bit on 64-bit
      {nullptr, "5", false, false, false, false},      // another 32-bit one
      {"1", nullptr, true, false, false, true},        // no IsWow64Process: native x64
      {"1", nullptr, false, true, false, true},        // IsWow64Process fails: native x64
      // Neither export: the ordinary information, which a 32-bit process
      // sees as x86.
      {"1", nullptr, true, false, true, false},
      {nullptr, "9", true, false, true, true},
  };
  for (const Case& c : cases) {
    if (c.windows64)
      setenv("VQ_WINDOWS_64BIT", c.windows64, 1);
    else
      unsetenv("VQ_WINDOWS_64BIT");
    if (c.architecture)
      setenv("VQ_PROCESSOR_ARCHITECTURE", c.architecture, 1);
    else
      unsetenv("VQ_PROCESSOR_ARCHITECTURE");
    VqSystemInfoFaults faults;
    faults.hideIsWow64Process = c.hideWow64;
    faults.failIsWow64Process = c.failWow64;
    faults.hideGetNativeSystemInfo = c.hideNative;
    VqSetSystemInfoFaults(faults);
    EXPECT_EQ(IsWow64System(), c.expected)
        << (c.windows64 ? c.windows64 : "-") << " " << (c.architecture ? c.architecture : "-") << " " << c.hideWow64
        << c.failWow64 << c.hideNative;
  }
}

TEST_F(Wow64Fixture, OnlyKernel32IsKnown) {
  EXPECT_NE(GetModuleHandleW(u"KERNEL32.DLL"), nullptr);
  EXPECT_EQ(GetModuleHandleW(u"kernel32.dl"), nullptr);
  EXPECT_EQ(GetModuleHandleW(u"user32.dll"), nullptr);
  EXPECT_EQ(GetProcAddress(GetModuleHandleW(u"kernel32.dll"), "CreateFileW"), nullptr);
  EXPECT_EQ(GetProcAddress(nullptr, "IsWow64Process"), nullptr);
}

}  // namespace
