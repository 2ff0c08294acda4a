// The plug-in as the host sees it: loaded with dlopen, driven through its
// two exports, its creator and its operation object.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <algorithm>

#include <string>

#include "ExchangeBackup/IOperate.h"
#include "ExchangeBackup/Ombrix.h"
#include "ExchangeBackup/VQObject.h"
#include "Platform/Win32/LibraryLoader.h"
#include "tests/support/LogCapture.h"

namespace {

typedef BOOL (*CanUnloadFn)();

// The library is opened once for the suite and its two entry points are kept in statics. All the
// fixture's tests thus share one module and one reference count, and must give back what they
// take.
class PluginEntryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string path = LibraryLoader::ModuleFolder() + "/libExchangeBackup.so";
    // RTLD_NOW makes an unresolved function fail here rather than at its first call. RTLD_LOCAL
    // keeps the module's symbols from serving later lookups by other libraries.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    create_ = reinterpret_cast<VQCreateObjectFn>(dlsym(handle_, "VQCreateObject"));
    canUnload_ = reinterpret_cast<CanUnloadFn>(dlsym(handle_, "VQCanUnloadNow"));
    ASSERT_NE(create_, nullptr);
    ASSERT_NE(canUnload_, nullptr);
  }
  // A test that forgets a Release makes the next test stop here, before its own count checks can
  // mislead.
  void SetUp() override { ASSERT_EQ(canUnload_(), 1) << "references left over by an earlier test"; }

  // The host's first steps: creator, then a new operation object.
  IOperate* NewOperation(IVqCreator** creatorOut) {
    // The caller receives two references, the creator and the object, and must release both.
    IVqCreator* creator = nullptr;
    EXPECT_EQ(create_(0x10000, IOperate::kInterfaceId, &creator), 0u);
    auto* typed = dynamic_cast<CVqBaseCreator<IOperate>*>(creator);
    EXPECT_NE(typed, nullptr) << "the creator's type must be recognised across modules";
    *creatorOut = creator;
    // CreateInstance is called through the typed base, so a failed cast gives a null object that
    // the caller has to check for.
    return typed ? typed->CreateInstance() : nullptr;
  }

  static void* handle_;
  static VQCreateObjectFn create_;
  static CanUnloadFn canUnload_;
};

void* PluginEntryTest::handle_ = nullptr;
VQCreateObjectFn PluginEntryTest::create_ = nullptr;
CanUnloadFn PluginEntryTest::canUnload_ = nullptr;

}  // namespace

TEST_F(PluginEntryTest, EntryCases) {
  IVqCreator* const kUntouched = reinterpret_cast<IVqCreator*>(0x1234);
  struct Case {
    DWORD version;
    DWORD id;
    bool withOut;
    uint32_t kind;
  };
  const Case cases[] = {
      {0x10000, 0x86000, true, 0},                                // the highest version accepted
      {0x00001, 0x86000, true, 0},  {0x10001, 0x86000, true, 2},  // version too high
      {0x10001, 0x12345, false, 9},                               // null out pointer, whatever else
      {0x10000, 0x86000, false, 9}, {0x10000, 0x86001, true, 6},  // another interface id
      {0x10000, 0x6000, true, 6},
  };
  for (const Case& c : cases) {
    IVqCreator* out = kUntouched;
    vq::ErrorCode rc = create_(c.version, c.id, c.withOut ? &out : nullptr);
    EXPECT_EQ(vq::ErrorKind(rc), c.kind) << std::hex << c.version << " " << c.id;
    if (rc == 0) {
      EXPECT_EQ(vq::ErrorModule(rc), 0u);
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(out->GetInterfaceId(), IOperate::kInterfaceId);
      out->Release();
    } else {
      EXPECT_EQ(vq::ErrorModule(rc), vq::kModuleFrame);
      EXPECT_EQ(out, kUntouched) << "a refused call must not write the out pointer";
    }
  }
}

TEST_F(PluginEntryTest, UnloadOnlyAfterEveryReferenceIsReleased) {
  IVqCreator* first = nullptr;
  IVqCreator* second = nullptr;
  ASSERT_EQ(create_(0x10000, IOperate::kInterfaceId, &first), 0u);
  ASSERT_EQ(create_(0x10000, IOperate::kInterfaceId, &second), 0u);
  // The same pointer comes back, but each call took its own reference, so both variables need a
  // Release.
  EXPECT_EQ(first, second);  // one static creator
  EXPECT_EQ(canUnload_(), 0);

  auto* typed = dynamic_cast<CVqBaseCreator<IOperate>*>(first);
  ASSERT_NE(typed, nullptr);
  IOperate* op = typed->CreateInstance();
  ASSERT_NE(op, nullptr);
  // AddRef answers 0, not the new count. The object now has two references, one from
  // CreateInstance and one from here.
  EXPECT_EQ(op->AddRef(), 0u);
  IVQCommon* viaCommon = nullptr;
  // Even the object's own interface id is refused with kind 6, and the out pointer stays null. A
  // null out pointer gives a different kind, 0xA.
  EXPECT_EQ(vq::ErrorKind(op->QueryInterface(IOperate::kInterfaceId, reinterpret_cast<void**>(&viaCommon))), 6u);
  EXPECT_EQ(vq::ErrorKind(op->QueryInterface(IOperate::kInterfaceId, nullptr)), 0xAu);
  EXPECT_EQ(viaCommon, nullptr);
  EXPECT_EQ(vq::ErrorKind(first->QueryInterface(0, nullptr)), 0xAu);

  // Release order: creators first, then the object's two references.
  first->Release();
  second->Release();
  // The creators are given back, but the object's two references still hold the module. It takes
  // both releases below to make it unloadable.
  EXPECT_EQ(canUnload_(), 0);
  EXPECT_EQ(op->Release(), 0u);
  EXPECT_EQ(canUnload_(), 0);
  EXPECT_EQ(op->Release(), 0u);  // deletes the object, still answers 0
  EXPECT_EQ(canUnload_(), 1);
}

TEST_F(PluginEntryTest, OperationObjectAnswers) {
  LogCapture log;
  IVqCreator* creator = nullptr;
  IOperate* op = NewOperation(&creator);
  ASSERT_NE(op, nullptr);

  vq::ErrorCode error = 0;
  DWORD size = 0;
  // The return value is 0 in any case here; the reason for the refusal arrives through the error
  // pointer.
  EXPECT_EQ(op->GetEmailText(nullptr, &size, &error, 2), 0u);  // only format 1 is served
  EXPECT_EQ(vq::ErrorKind(error), 6u);
  EXPECT_EQ(op->Reserved(1, 2), 0u);

  // A failed run is told to the extended diagnostic log once.
  vq::ErrorCode rc = op->Run(nullptr, 0);
  EXPECT_NE(rc, 0u);
  std::vector<std::string> lines = log.DiagLines();
  // The whole line is compared and must occur exactly once. Other lines in the log are allowed.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("0\t0\tOnTaskFailed")), 1);

  op->Release();
  creator->Release();
}

TEST(OperationObject, WhichResultsReachTheExtendedLog) {
  struct Case {
    vq::ErrorCode result;
    bool reported;
  };
  const Case cases[] = {
      {0, false},
      {vq::MakeError(812, vq::kModuleFrame, vq::kErrCancelled), false},
      {vq::MakeError(77, vq::kModuleImage, vq::kErrRefused), false},
      {vq::MakeError(90, vq::kModuleFrame, vq::kErrNoChange), true},  // nothing changed still counts
      {vq::MakeError(91, vq::kModuleFrame, vq::kErrGeneral), true},
      {vq::MakeError(92, vq::kModuleImage, vq::kErrDestinationFull), true},
  };
  for (const Case& c : cases) EXPECT_EQ(COmbrix::IsReportedFailure(c.result), c.reported) << std::hex << c.result;
}
