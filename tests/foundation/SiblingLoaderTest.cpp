// The sibling-module loader against real modules beside the test program:
// the stand-ins, a probe module with wrong creators, and a library without
// the export.
#include <gtest/gtest.h>

#include "ExchangeBackup/BackupCommonHelper.h"
#include "ExchangeBackup/SiblingLoader.h"
#include "ExchangeBackup/Siblings/ILog.h"
#include "Platform/Win32/LibraryLoader.h"
#include "tests/support/LogCapture.h"

namespace {

int ProbeReleases(DWORD interfaceId) {
  typedef int (*CountFn)(DWORD);
  HMODULE probe = LibraryLoader::Load("SiblingProbe");
  auto count = reinterpret_cast<CountFn>(LibraryLoader::GetProc(probe, "SiblingProbeReleases"));
  int n = count ? count(interfaceId) : -1;
  LibraryLoader::Free(probe);
  return n;
}

}  // namespace

TEST(SiblingLoader, LoadsByBareNameAndRefusesOtherLibraries) {
  HMODULE module = nullptr;
  EXPECT_NE(LoadSiblingModule("Dravix", &module), nullptr);
  EXPECT_NE(module, nullptr);
  EXPECT_EQ(LoadSiblingModule("LoaderProbe", nullptr), nullptr);  // a library without the export
  EXPECT_EQ(LoadSiblingModule("NoSuchModule", nullptr), nullptr);
  EXPECT_EQ(LoadSiblingModule(std::string(257, 'x').c_str(), nullptr), nullptr);  // name + ".so" too long
  EXPECT_EQ(LoadSiblingModule(nullptr, nullptr), nullptr);
}

TEST(SiblingLoader, MissingModuleIsKindTwoAndNeverRetried) {
  LogCapture log;
  CSiblingModuleSlot slot;
  IVqCreator* creator = nullptr;
  EXPECT_EQ(vq::ErrorKind(slot.CreateObject("NoSuchModule", IDravix::kInterfaceId, &creator)), 2u);
  EXPECT_TRUE(slot.Attempted());
  // The slot stays empty even for a name that would load now.
  EXPECT_EQ(vq::ErrorKind(slot.CreateObject("Dravix", IDravix::kInterfaceId, &creator)), 2u);
  EXPECT_EQ(creator, nullptr);

  // The typed getter logs the failure once per request and gives no object.
  EXPECT_EQ(GetSiblingObject<IDravix>(slot, "Dravix"), nullptr);
  EXPECT_EQ(GetSiblingObject<IDravix>(slot, "Dravix", -1), nullptr);  // without a line
  std::vector<std::string> lines = log.DiagLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("1\t134\tFailed to Load lib (Err=0x", 0), 0u) << lines[0];
  const std::string tail = "86002) Dravix";
  EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail) << lines[0];
}

TEST(SiblingLoader, WrongCreatorsAreRefusedAndReleasedOnce) {
  LogCapture log;
  CSiblingModuleSlot dravixSlot, korrelSlot, orlundSlot;
  const int dravixBefore = ProbeReleases(IDravix::kInterfaceId);
  const int korrelBefore = ProbeReleases(IKorrel::kInterfaceId);
  const int orlundBefore = ProbeReleases(IOrlund::kInterfaceId);
  // A creator of another type for IDravix; an IKorrel creator answering another id.
  EXPECT_EQ(GetSiblingObject<IDravix>(dravixSlot, "SiblingProbe"), nullptr);
  EXPECT_EQ(ProbeReleases(IDravix::kInterfaceId), dravixBefore + 1);
  EXPECT_EQ(GetSiblingObject<IKorrel>(korrelSlot, "SiblingProbe"), nullptr);
  EXPECT_EQ(ProbeReleases(IKorrel::kInterfaceId), korrelBefore + 1);
  // The good creator of the same module: its object, and one release.
  IOrlund* orlund = GetSiblingObject<IOrlund>(orlundSlot, "SiblingProbe");
  ASSERT_NE(orlund, nullptr);
  EXPECT_EQ(ProbeReleases(IOrlund::kInterfaceId), orlundBefore + 1);
  EXPECT_EQ(orlund->Open(1), 0u);
  orlund->Release();
  EXPECT_TRUE(log.DiagLines().empty()) << "refused creators are not logged";
}

TEST(SiblingLoader, StandInsGiveTheirObjects) {
  EXPECT_NE(GetDiagnosticLog(), nullptr);
  EXPECT_EQ(GetDiagnosticLog(), GetDiagnosticLog());  // kept for the process
  EXPECT_NE(GetDiagnosticLogEx(), nullptr);

  IMatchFilter* filter = GetMatchFilter("Pelvra");
  ASSERT_NE(filter, nullptr);
  filter->Release();
  IOrlund* orlund = GetOrlund("Orlund");
  ASSERT_NE(orlund, nullptr);
  orlund->Release();

  CBackupCommonHelper helper;
  EXPECT_EQ(vq::ErrorKind(helper.GetImageOpenValues(nullptr, nullptr)), 5u);  // nothing held yet
  EXPECT_EQ(vq::ErrorKind(helper.RegisterImageCallbacks(nullptr, nullptr)), 5u);
  ASSERT_EQ(helper.LoadModules(), 1);
  IDravix* dravix = helper.GetDravixObject();
  EXPECT_NE(dravix, nullptr);
  EXPECT_NE(helper.GetKorrelObject(), nullptr);
  EXPECT_EQ(helper.LoadModules(), 1);  // nothing reloaded
  EXPECT_EQ(helper.GetDravixObject(), dravix);
  helper.ReleaseModules();
  EXPECT_EQ(helper.GetDravixObject(), nullptr);
  EXPECT_EQ(helper.GetKorrelObject(), nullptr);
}
