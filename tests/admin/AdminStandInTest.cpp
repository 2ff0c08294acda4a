// The administrative stand-ins keep the calling conventions of the system
// calls they stand for: sizes asked first, short buffers answered with the
// size needed, unknown keys, files and handles refused.
#include <gtest/gtest.h>

#include <cstring>

#include "Platform/Admin/ClusterApi.h"
#include "Platform/Admin/ComputerName.h"
#include "Platform/Admin/MachineEnvironment.h"
#include "Platform/Admin/MachineLibrary.h"
#include "Platform/Admin/Registry.h"
#include "Platform/Win32/LastError.h"
#include "Platform/Win32/LibraryLoader.h"
#include "tests/admin/ScopedLab.h"

using nlohmann::json;

namespace {

// One key is declared under the short hive name and one under the long name. The text value and
// the number are read back below as REG_SZ and REG_DWORD.
json Host() {
  return json{{"computerName", "EX2007"},
              {"registry",
               {{"HKLM\\SOFTWARE\\Lab\\Settings", {{"Path", "C:\\Lab"}, {"Count", 7}}},
                {"HKEY_LOCAL_MACHINE\\SYSTEM\\Other", json::object()}}},
              {"environment", {{"ExchangeInstallPath", "C:\\Exchange\\"}}},
              {"files", {"C:\\Exchange\\bin\\esebcli2.dll"}}};
}

TEST(AdminStandInTest, RegistryAnswersSizesValuesAndMissingKeys) {
  ScopedLab lab(OneServerLab(nullptr, Host(), "EX2007"));
  HKEY key = nullptr;
  // The path is written in lower case, unlike the declaration, so this also checks that key names
  // are matched without case.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\lab\\settings", 0, KEY_READ, &key), 0);
  DWORD type = 0;
  DWORD size = 0;
  ASSERT_EQ(RegQueryValueExW(key, u"path", nullptr, &type, nullptr, &size), 0);
  EXPECT_EQ(type, REG_SZ);
  // Registry sizes are in bytes: seven UTF-16 units of two bytes make 14.
  EXPECT_EQ(size, 14u);  // "C:\Lab" and its terminator
  char16_t text[8] = {};
  // Four bytes hold only two characters. The call must overwrite this 4 with the 14 needed, so
  // that a caller can allocate and ask again.
  DWORD shortSize = 4;
  EXPECT_EQ(RegQueryValueExW(key, u"Path", nullptr, &type, reinterpret_cast<LPBYTE>(text), &shortSize),
            static_cast<LONG>(ERROR_MORE_DATA));
  EXPECT_EQ(shortSize, 14u);
  ASSERT_EQ(RegQueryValueExW(key, u"Path", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size), 0);
  EXPECT_EQ(std::u16string(text), u"C:\\Lab");
  DWORD count = 0;
  // The size is both input and output and still holds the 14 of the text, so it is set to the
  // capacity of the DWORD first.
  size = sizeof count;
  ASSERT_EQ(RegQueryValueExW(key, u"Count", nullptr, &type, reinterpret_cast<LPBYTE>(&count), &size), 0);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, &type, nullptr, &size), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegCloseKey(key), 0);
  EXPECT_EQ(RegCloseKey(key), static_cast<LONG>(ERROR_INVALID_HANDLE));

  // A key on the way to a declared one opens, and a subkey opens below it.
  HKEY software = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &software), 0);
  ASSERT_EQ(RegOpenKeyExW(software, u"Lab\\Settings", 0, KEY_READ, &key), 0);
  RegCloseKey(key);
  RegCloseKey(software);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nothing", 0, KEY_READ, &key),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  // Before the failed open, key still held the handle closed above, so null here shows that a
  // failure clears the output.
  EXPECT_EQ(key, nullptr);
}

TEST(AdminStandInTest, ComputerNameEnvironmentAndLibraryFiles) {
  ScopedLab lab(OneServerLab(nullptr, Host(), "EX2007"));
  char narrow[16] = {};
  DWORD size = sizeof narrow;
  ASSERT_TRUE(GetComputerNameExA(ComputerNameNetBIOS, narrow, &size));
  EXPECT_STREQ(narrow, "EX2007");
  // On success the size is the length without the terminator, 6 for EX2007. When the buffer is too
  // short, as below, it is the capacity needed with the terminator, 7.
  EXPECT_EQ(size, 6u);
  char16_t wide[4] = {};
  size = 4;
  EXPECT_FALSE(GetComputerNameExW(ComputerNameNetBIOS, wide, &size));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(size, 7u);
  char16_t fqdn[64] = {};
  size = 64;
  ASSERT_TRUE(GetComputerNameExW(ComputerNameDnsFullyQualified, fqdn, &size));
  EXPECT_EQ(std::u16string(fqdn), u"ex2007.lab.local");

  char16_t value[64] = {};
  // The same convention as for the computer name, but through the return value: 12 characters
  // copied, or 13 needed when the buffer has room for only 4.
  EXPECT_EQ(VqGetMachineEnvironmentVariableW(u"ExchangeInstallPath", value, 64), 12u);
  EXPECT_EQ(std::u16string(value), u"C:\\Exchange\\");
  EXPECT_EQ(VqGetMachineEnvironmentVariableW(u"ExchangeInstallPath", value, 4), 13u);
  // Zero marks the failure, and the last error tells the reason.
  EXPECT_EQ(VqGetMachineEnvironmentVariableW(u"VQ_NO_SUCH_VARIABLE", value, 64), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);

  // Forward slashes and different case still match the path declared in Host().
  HMODULE module = VqLoadMachineLibraryW(u"c:/exchange/BIN/ESEBCLI2.DLL");
  ASSERT_NE(module, nullptr);
  EXPECT_NE(LibraryLoader::GetProc(module, "HrESEBackupRestoreGetNodes"), nullptr);
  EXPECT_NE(LibraryLoader::GetProc(module, "ESEBackupRestoreFreeNodes"), nullptr);
  EXPECT_TRUE(LibraryLoader::Free(module));
  // The file name alone is not enough: the same library in a folder the lab does not declare is
  // refused.
  EXPECT_EQ(VqLoadMachineLibraryW(u"C:\\Elsewhere\\esebcli2.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(AdminStandInTest, ClusterEnumerationControlsAndStaleHandles) {
  ScopedLab lab(OneServerLab(json{{"localNode", "NODE1"}, {"nodes", {"NODE1", "NODE2"}}}));
  EXPECT_EQ(OpenCluster(u"ELSEWHERE"), nullptr);
  HCLUSTER cluster = OpenCluster(nullptr);
  ASSERT_NE(cluster, nullptr);
  HCLUSENUM enumeration = ClusterOpenEnum(cluster, CLUSTER_ENUM_RESOURCE | CLUSTER_ENUM_NODE);
  ASSERT_NE(enumeration, nullptr);
  char16_t name[260];
  DWORD chars = 260;
  DWORD type = 0;
  ASSERT_EQ(ClusterEnum(enumeration, 0, &type, name, &chars), ERROR_SUCCESS);
  EXPECT_EQ(type, CLUSTER_ENUM_NODE);
  EXPECT_EQ(std::u16string(name), u"NODE1");
  // Two database instances, the store, its network name and address.
  chars = 260;
  ASSERT_EQ(ClusterEnum(enumeration, 6, &type, name, &chars), ERROR_SUCCESS);
  EXPECT_EQ(type, CLUSTER_ENUM_RESOURCE);
  EXPECT_EQ(std::u16string(name), u"IP Address (10.0.0.50)");
  chars = 260;
  EXPECT_EQ(ClusterEnum(enumeration, 7, &type, name, &chars), ERROR_NO_MORE_ITEMS);
  chars = 3;
  EXPECT_EQ(ClusterEnum(enumeration, 2, &type, name, &chars), ERROR_MORE_DATA);
  EXPECT_EQ(chars, std::u16string(u"SG1/DB1 (EXCLUS)").size());
  EXPECT_EQ(ClusterCloseEnum(enumeration), ERROR_SUCCESS);

  HRESOURCE store = OpenClusterResource(cluster, u"exchange information store instance (exclus)");
  ASSERT_NE(store, nullptr);
  char16_t text[64];
  DWORD returned = 0;
  EXPECT_EQ(ClusterResourceControl(store, nullptr, CLUSCTL_RESOURCE_GET_NETWORK_NAME, nullptr, 0, text, sizeof text,
                                   &returned),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"EXCLUS");
  EXPECT_EQ(ClusterResourceControl(store, nullptr, CLUSCTL_RESOURCE_GET_RESOURCE_TYPE, nullptr, 0, text, 4, &returned),
            ERROR_MORE_DATA);
  EXPECT_EQ(returned, sizeof(u"Microsoft Exchange Information store"));
  EXPECT_EQ(ClusterResourceControl(store, nullptr, 0x12345678, nullptr, 0, text, sizeof text, &returned),
            ERROR_INVALID_FUNCTION);
  EXPECT_EQ(ResUtilGetResourceDependency(store, u"IP Address"), nullptr);  // only direct dependencies
  EXPECT_TRUE(CloseClusterResource(store));
  EXPECT_FALSE(CloseClusterResource(store));
  EXPECT_EQ(GetClusterResourceState(store, nullptr, nullptr, nullptr, nullptr), ClusterResourceStateUnknown);
  EXPECT_EQ(OpenClusterResource(cluster, u"No Such Resource"), nullptr);
  EXPECT_TRUE(CloseCluster(cluster));
  EXPECT_EQ(VqClusterOpenHandleCount(), 0u);
}

}  // namespace
