/*
 * Checks that the loader takes bare module names only and looks for them only in its own folder,
 * and that the system path functions report lengths and errors as Win32 does. The probe module,
 * whose one export returns 42, is loaded in place or copied to a temporary folder as a module that
 * must not be found by name. Error codes are read right after the call that failed, since a later
 * call may replace them. The path test overrides the executable's path for the whole process and
 * has to take that back.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Platform/Win32/LastError.h"
#include "Platform/Win32/LibraryLoader.h"
#include "Platform/Win32/SystemPaths.h"

namespace fs = std::filesystem;

namespace {

// Must match the signature of VqProbeAnswer, as the address from GetProc is cast without any
// check.
typedef int (*ProbeFn)();

// A folder outside the program's folder holding a copy of the probe module
// under another name.
std::string PlantCopy(const std::string& name) {
  // The process id keeps test runs that go on at the same time out of each other's folder.
  std::string dir = ::testing::TempDir() + "planted_" + std::to_string(::getpid());
  fs::create_directories(dir);
  // A copy left behind by a run that broke off is replaced; without the option copy_file would
  // fail on it.
  fs::copy_file(LibraryLoader::ModuleFolder() + "/LoaderProbe.so", dir + "/" + name + ".so",
                fs::copy_options::overwrite_existing);
  return dir;
}

}  // namespace

TEST(LibraryLoader, LoadsFromItsOwnFolderByBareName) {
  EXPECT_EQ(fs::path(LibraryLoader::ModulePath()).parent_path().string(), LibraryLoader::ModuleFolder());
  HMODULE m = LibraryLoader::Load("LoaderProbe");
  ASSERT_NE(m, nullptr);
  auto fn = reinterpret_cast<ProbeFn>(LibraryLoader::GetProc(m, "VqProbeAnswer"));
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn(), 42);
  // A missing export gives null and its own error code, and the module can still be freed
  // afterwards.
  EXPECT_EQ(LibraryLoader::GetProc(m, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(LibraryLoader::Free(m));
  EXPECT_FALSE(LibraryLoader::Free(nullptr));
}

TEST(LibraryLoader, RefusesNamesWithPathsAndModulesElsewhere) {
  std::string dir = PlantCopy("PlantedOnly");
  // The first name leads to a file that exists, so it is refused for its form and not because
  // nothing is there. The others try a relative path, a backslash, an empty name, the parent
  // folder and 300 characters.
  for (const std::string& name : {dir + "/PlantedOnly", std::string("../bin/LoaderProbe"), std::string("sub\\x"),
                                  std::string(""), std::string(".."), std::string(300, 'a')}) {
    // Clears the code left by the previous name, so that each refusal must set it anew.
    SetLastError(0);
    EXPECT_EQ(LibraryLoader::Load(name.c_str()), nullptr) << name;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << name;
  }
  EXPECT_EQ(LibraryLoader::Load(nullptr), nullptr);
  // Planted outside the folder: not found by name, though loadable from there.
  EXPECT_EQ(LibraryLoader::Load("PlantedOnly"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // Naming the folder loads the same copy, which shows that the failure above was due to its place
  // and not to a broken file.
  HMODULE m = LibraryLoader::LoadFrom(dir, "PlantedOnly");
  ASSERT_NE(m, nullptr);
  LibraryLoader::Free(m);
  fs::remove_all(dir);
}

// Runs in a child process whose library search path holds the planted
// module: the ordinary search finds it, the loader does not.
TEST(LibraryLoader, SearchPathIsNotUsed) {
  // The child runs this same test; the variable sends it into this branch and keeps it from
  // starting a child of its own.
  if (getenv("VQ_LOADER_CHILD")) {
    void* viaSearch = dlopen("PlantedOnly.so", RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(viaSearch, nullptr) << "the child's search path should reach the planted copy";
    if (viaSearch) dlclose(viaSearch);
    EXPECT_EQ(LibraryLoader::Load("PlantedOnly"), nullptr);
    return;
  }
  std::string dir = PlantCopy("PlantedOnly");
  // The dynamic linker reads LD_LIBRARY_PATH when a process starts, so setting it in the running
  // test would not change what dlopen finds.
  std::string cmd = "VQ_LOADER_CHILD=1 LD_LIBRARY_PATH='" + dir + "' '" + VqGetExecutablePath() +
                    "' --gtest_filter=LibraryLoader.SearchPathIsNotUsed >/dev/null 2>&1";
  int rc = std::system(cmd.c_str());
  fs::remove_all(dir);
  // The child's output is thrown away, so its exit code, zero only if its checks passed, is all
  // that reports back.
  EXPECT_EQ(rc, 0);
}

TEST(SystemPaths, ExecutableModuleAndTempPaths) {
  std::string exe = VqGetExecutablePath();
  EXPECT_EQ(fs::path(exe).filename(), "platform_tests");
  char16_t wide[8];
  EXPECT_EQ(GetModuleFileNameW(nullptr, wide, 8), 8u);  // truncated: size returned
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(wide[7], 0);
  VqSetExecutablePathForTest("/opt/host/bin/host");
  char narrow[64];
  // The path has 18 characters; the terminator is not counted.
  EXPECT_EQ(GetModuleFileNameA(nullptr, narrow, 64), 18u);
  EXPECT_STREQ(narrow, "/opt/host/bin/host");
  VqSetExecutablePathForTest("");
  EXPECT_EQ(GetModuleFileNameA(nullptr, narrow, 64), 0u);
  // Null drops the override, and the next check sees the real path again.
  VqSetExecutablePathForTest(nullptr);
  EXPECT_EQ(VqGetExecutablePath(), exe);

  char16_t temp[300];
  DWORD n = GetTempPathW(300, temp);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(temp[n - 1], u'/');
  // On success the length leaves out the terminator, but the size needed includes it, hence n + 1.
  EXPECT_EQ(GetTempPathW(1, temp), n + 1);  // too small: the size needed

  ULONGLONG freeBytes = 0, total = 0;
  EXPECT_TRUE(GetDiskFreeSpaceExW(temp, &freeBytes, &total, nullptr));
  EXPECT_GT(total, 0u);
  EXPECT_FALSE(GetDiskFreeSpaceExW(u"/no/such/folder", &freeBytes, nullptr, nullptr));
}
