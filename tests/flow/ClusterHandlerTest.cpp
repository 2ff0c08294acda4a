// A storage group's cluster resource is brought online before the group is
// backed up, only on the node that owns the information store.
#include <gtest/gtest.h>

#include "ExchangeBackup/ClusterHandler.h"
#include "Platform/Win32/Clock.h"
#include "tests/admin/ScopedLab.h"

using nlohmann::json;

namespace {

const char16_t kGuid1[] = u"0c8a3f0e-52d1-4b6e-8f3a-1e2d3c4b5a60";
const char16_t kGuid2[] = u"3e1f5a7c-9b2d-4e6f-a8c0-1d2e3f4a5b6c";

// SG1 comes online at the third poll; SG2 stays pending.
json Cluster(const char* owner) {
  return json{{"name", "LABCLUSTER"},
              {"localNode", "NODE1"},
              {"nodes", {"NODE1", "NODE2"}},
              {"owner", owner},
              {"networkName", "EXCLUS"},
              {"ipAddress", "192.168.10.50"},
              {"storeState", "online"},
              {"databaseInstances",
               {{{"storageGroup", "SG1"}, {"state", "offline"}, {"online", "pending"}, {"onlineAtPoll", 3}},
                {{"storageGroup", "SG2"}, {"state", "offline"}, {"online", "pending"}, {"onlineAtPoll", 0}}}}};
}

LONG StateOf(const char16_t* guid) {
  CClusterExchManager view;
  view.Refresh();
  CClusterExchResource* r = view.FindByStorageGroupGuid(guid);
  return r == nullptr ? -1 : r->GetState();
}

TEST(ClusterHandler, LocalOwnerBringsTheGroupOnline) {
  ScopedLab lab(OneServerLab(Cluster("NODE1")));
  CVqManualClock clock;
  CVqClockOverride use(&clock);
  CClusterHandler handler;
  EXPECT_EQ(handler.EnsureOnline(kGuid1), 1);
  EXPECT_EQ(StateOf(kGuid1), ClusterResourceOnline);
  EXPECT_EQ(handler.EnsureOnline(kGuid1), 1);  // already online: nothing to do
  // A resource that never comes online.
  EXPECT_EQ(handler.EnsureOnline(kGuid2), 0);
}

TEST(ClusterHandler, NothingChangesWithoutOwnershipOrRecord) {
  ScopedLab lab(OneServerLab(Cluster("NODE2")));
  CClusterHandler handler;
  EXPECT_EQ(handler.EnsureOnline(kGuid1), 1);
  EXPECT_EQ(StateOf(kGuid1), -1);  // the view of another node's store holds no instances
  EXPECT_EQ(handler.EnsureOnline(nullptr), 1);
  EXPECT_EQ(handler.EnsureOnline(u""), 1);
}

TEST(ClusterHandler, NotClustered) {
  ScopedLab lab(OneServerLab(nullptr, nullptr, "EX2007"));
  CClusterHandler handler;
  EXPECT_EQ(handler.EnsureOnline(kGuid1), 1);
}

}  // namespace
