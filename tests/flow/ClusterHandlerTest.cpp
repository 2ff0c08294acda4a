// A storage group's cluster resource is brought online before the group is
// backed up, only on the node that owns the information store.
#include <gtest/gtest.h>

#include "ExchangeBackup/ClusterHandler.h"
#include "Platform/Win32/Clock.h"
#include "tests/admin/ScopedLab.h"

using nlohmann::json;

namespace {

LONG StateOf(const char16_t* guid) {
  CClusterExchManager view;
  view.Refresh();
  CClusterExchResource* r = view.FindByStorageGroupGuid(guid);
  return r == nullptr ? -1 : r->GetState();
}

TEST(ClusterHandler, LocalOwnerBringsTheGroupOnline) {
  ScopedLab lab(OneServerLab(TwoNodeCluster("NODE1")));
  CVqManualClock clock;
  CVqClockOverride use(&clock);
  CClusterHandler handler;
  EXPECT_EQ(handler.EnsureOnline(kSg1Guid), 1);
  EXPECT_EQ(StateOf(kSg1Guid), ClusterResourceOnline);
  EXPECT_EQ(handler.EnsureOnline(kSg1Guid), 1);  // already online: nothing to do
  // A resource that never comes online.
  EXPECT_EQ(handler.EnsureOnline(kSg2Guid), 0);
}

TEST(ClusterHandler, NothingChangesWithoutOwnershipOrRecord) {
  ScopedLab lab(OneServerLab(TwoNodeCluster("NODE2")));
  CClusterHandler handler;
  EXPECT_EQ(handler.EnsureOnline(kSg1Guid), 1);
  EXPECT_EQ(StateOf(kSg1Guid), -1);  // the view of another node's store holds no instances
  EXPECT_EQ(handler.EnsureOnline(nullptr), 1);
  EXPECT_EQ(handler.EnsureOnline(u""), 1);
}

TEST(ClusterHandler, NotClustered) {
  ScopedLab lab(OneServerLab(nullptr, nullptr, "EX2007"));
  CClusterHandler handler;
  EXPECT_EQ(handler.EnsureOnline(kSg1Guid), 1);
}

}  // namespace
