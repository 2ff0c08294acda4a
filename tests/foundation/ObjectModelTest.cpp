// The object model's templates in this program's own module.
#include <gtest/gtest.h>

#include <stdexcept>

#include "ExchangeBackup/Siblings/IKorrel.h"
#include "ExchangeBackup/VQObject.h"

namespace {

int gDestroyed = 0;

class CGoodKorrel : public CInterfaceImpl<IKorrel> {
 public:
  ~CGoodKorrel() override { ++gDestroyed; }
  vq::ErrorCode CopyImage(const BYTE*, VQCopyProgressCallback, void*) override { return 0; }
};

class CFailingKorrel : public CGoodKorrel {
 public:
  // The base part is complete when this throws, so its destructor still runs and raises
  // gDestroyed. The test therefore zeroes the counter just before it needs it.
  CFailingKorrel() { throw std::runtime_error("construction fails"); }
};

}  // namespace

TEST(ObjectModel, CreatorsAndReferenceCounts) {
  // Counts are checked relative to this starting value, so the test does not depend on the module
  // count being zero.
  const LONG base = VqModuleLockCount();
  CVqCreator<IKorrel, CGoodKorrel> creator(IKorrel::kInterfaceId);
  EXPECT_EQ(creator.GetInterfaceId(), IKorrel::kInterfaceId);
  // A non-null start value makes any write visible, even a write of null.
  void* out = &creator;
  EXPECT_EQ(vq::ErrorKind(creator.QueryInterface(IKorrel::kInterfaceId, &out)), 6u);
  EXPECT_EQ(out, &creator);  // not written
  EXPECT_EQ(vq::ErrorKind(creator.QueryInterface(IKorrel::kInterfaceId, nullptr)), 0xAu);

  IKorrel* object = creator.CreateInstance();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(VqModuleLockCount(), base + 1);
  object->AddRef();
  EXPECT_EQ(VqModuleLockCount(), base + 2);
  gDestroyed = 0;
  // Release answers 0 although one reference is left, so the return value cannot show the last
  // release. The destructor counter does.
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(gDestroyed, 0);
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(gDestroyed, 1);
  EXPECT_EQ(VqModuleLockCount(), base);

  // A construction that throws gives null and leaves the count alone.
  CVqCreator<IKorrel, CFailingKorrel> failing(IKorrel::kInterfaceId);
  EXPECT_EQ(failing.CreateInstance(), nullptr);
  EXPECT_EQ(VqModuleLockCount(), base);

  // The typed base answers nothing of its own.
  struct CBareCreator : CVqBaseCreator<IKorrel> {
    // GetInterfaceId and CreateInstance are not overridden here, so the two checks below reach the
    // base's own answers.
    ULONG Release() override { return 0; }
    ULONG AddRef() override { return 0; }
    vq::ErrorCode QueryInterface(DWORD, void**) override { return 0; }
  } bare;
  EXPECT_EQ(bare.GetInterfaceId(), 0u);
  EXPECT_EQ(bare.CreateInstance(), nullptr);
}
