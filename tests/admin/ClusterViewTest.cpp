// The cluster view against labs that describe a cluster: not clustered, the
// local node owning the store with its network name and address, another
// node owning it, a store that is not online, and database-instance
// resources that come online at the third poll, stay pending, or fail.
#include <gtest/gtest.h>

#include "ExchangeBackup/ExchangeAdmin/ClusterExchManager.h"
#include "Platform/Admin/AdminFaults.h"
#include "Platform/Admin/ClusterApi.h"
#include "Platform/Win32/Clock.h"
#include "tests/admin/ScopedLab.h"

using nlohmann::json;

namespace {

// A null cluster description stands for a machine outside any cluster. Refresh must then leave the
// manager empty, and a look-up returns null, so callers have to check the pointer.
TEST(ClusterViewTest, NotClusteredGivesNothingAndKeepsNoHandle) {
  ScopedLab lab(OneServerLab(nullptr, nullptr, "EX2007"));
  CClusterExchManager manager;
  manager.Refresh();
  EXPECT_FALSE(manager.IsLocalOwner());
  EXPECT_TRUE(manager.GetResources().empty());
  EXPECT_TRUE(manager.GetVirtualServerName().empty());
  EXPECT_TRUE(manager.GetIPAddress().empty());
  EXPECT_EQ(manager.FindByStorageGroupGuid(kSg1Guid), nullptr);
  EXPECT_EQ(VqClusterOpenHandleCount(), 0u);
}

TEST(ClusterViewTest, LocalOwnerReadsNetworkNameAddressAndInstances) {
  ScopedLab lab(OneServerLab(TwoNodeCluster("NODE1")));
  {
    // The inner block ends the manager's life before the next one starts, so the handle counts of
    // the two do not mix.
    CClusterExchManager manager;
    manager.Refresh();
    ASSERT_TRUE(manager.IsLocalOwner());
    EXPECT_EQ(manager.GetVirtualServerName(), u"EXCLUS");
    EXPECT_EQ(manager.GetIPAddress(), u"192.168.10.50");
    ASSERT_EQ(manager.GetResources().size(), 2u);
    const CClusterExchResource& first = manager.GetResources()[0];
    EXPECT_EQ(first.GetState(), ClusterResourceOffline);
    EXPECT_EQ(first.GetOwnerNode(), u"NODE1");
    EXPECT_EQ(first.GetGroup(), u"EXCLUS");
    // The resource carries the GUID in capitals; the look-up ignores case.
    EXPECT_EQ(first.GetStorageGroupGuid(), u"0C8A3F0E-52D1-4B6E-8F3A-1E2D3C4B5A60");
    // The look-up returns a pointer into the manager's own list, not a copy, so it is good only as
    // long as that list stays as it is.
    EXPECT_EQ(manager.FindByStorageGroupGuid(kSg1Guid), &manager.GetResources()[0]);
    EXPECT_EQ(manager.FindByStorageGroupGuid(kSg2Guid), &manager.GetResources()[1]);
    EXPECT_EQ(manager.FindByStorageGroupGuid(u"not-a-guid"), nullptr);
    // The cluster handle and the two instance handles stay open.
    EXPECT_EQ(VqClusterOpenHandleCount(), 3u);

    manager.CloseAll();
    EXPECT_EQ(VqClusterOpenHandleCount(), 0u);
    EXPECT_FALSE(manager.IsLocalOwner());
    EXPECT_EQ(manager.GetVirtualServerName(), u"EXCLUS");  // the texts stay
  }
  {
    CClusterExchManager manager;
    manager.Refresh();
  }
  EXPECT_EQ(VqClusterOpenHandleCount(), 0u);  // the destructor closes all
}

TEST(ClusterViewTest, StoreOfAnotherNodeOrNotOnlineDropsTheInstances) {
  // Each pair breaks just one condition: the store is online but on the other node, or on the
  // local node but offline. Either is enough to lose ownership.
  for (const auto& [owner, state] : {std::pair{"NODE2", "online"}, std::pair{"NODE1", "offline"}}) {
    ScopedLab lab(OneServerLab(TwoNodeCluster(owner, state)));
    CClusterExchManager manager;
    manager.Refresh();
    EXPECT_FALSE(manager.IsLocalOwner()) << owner << " " << state;
    EXPECT_TRUE(manager.GetResources().empty());
    EXPECT_TRUE(manager.GetVirtualServerName().empty());
    // Counted while the manager is still alive, so Refresh itself has released the handles, not
    // the destructor.
    EXPECT_EQ(VqClusterOpenHandleCount(), 0u);
  }
}

TEST(ClusterViewTest, OnlineAtTheThirdPollAndStayingPending) {
  ScopedLab lab(OneServerLab(TwoNodeCluster("NODE1")));
  // Waiting advances this clock instead of real time. It is declared before the override, so it
  // outlives the override that points to it.
  CVqManualClock clock;
  CVqClockOverride useClock(&clock);
  CClusterExchManager manager;
  manager.Refresh();
  ASSERT_EQ(manager.GetResources().size(), 2u);

  CClusterExchResource* comesOnline = manager.FindByStorageGroupGuid(kSg1Guid);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(comesOnline->Online());
  // The third poll succeeds after 3000 ms, and the number printed is 2, one less than the seconds
  // waited. The resource that stays pending below prints 11 after 11000 ms and gives up.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "2\r\n");
  EXPECT_EQ(clock.TickCount64(), 3000u);

  CClusterExchResource* staysPending = manager.FindByStorageGroupGuid(kSg2Guid);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(staysPending->Online());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "11\r\n");
  // The clock runs on across both calls, so the second wait is added to the first, 14000 in all.
  EXPECT_EQ(clock.TickCount64(), 3000u + 11000u);

  // The resource that came online is online for the next snapshot too.
  CClusterExchManager again;
  again.Refresh();
  EXPECT_EQ(again.FindByStorageGroupGuid(kSg1Guid)->GetState(), ClusterResourceOnline);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(again.FindByStorageGroupGuid(kSg1Guid)->Online());  // already online: at once
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ClusterViewTest, OfflineTwinImmediateAndFailingChanges) {
  json cluster = TwoNodeCluster("NODE1");
  cluster["databaseInstances"][0] = {{"storageGroup", "SG1"}, {"state", "offline"}, {"online", "immediate"}};
  cluster["databaseInstances"][1]["state"] = "online";
  ScopedLab lab(OneServerLab(cluster));
  CVqManualClock clock;
  CVqClockOverride useClock(&clock);
  CClusterExchManager manager;
  manager.Refresh();

  testing::internal::CaptureStdout();
  EXPECT_TRUE(manager.FindByStorageGroupGuid(kSg1Guid)->Online());
  EXPECT_TRUE(manager.FindByStorageGroupGuid(kSg2Guid)->Offline());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "1\r\n");
  EXPECT_EQ(clock.TickCount64(), 2000u);

  json failing = TwoNodeCluster("NODE1");
  failing["databaseInstances"][0] = {{"storageGroup", "SG1"}, {"state", "offline"}, {"online", "fail"}};
  ScopedLab lab2(OneServerLab(failing));
  CClusterExchManager other;
  other.Refresh();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(other.FindByStorageGroupGuid(kSg1Guid)->Online());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(clock.TickCount64(), 2000u);  // no waiting
}

TEST(ClusterViewTest, ResourceKeyFallsBackToLesserAccessAndReportsFailure) {
  ScopedLab lab(OneServerLab(TwoNodeCluster("NODE1")));
  {
    // With full access refused, the address and the GUID are still read, so the key must have been
    // opened with lesser rights. The fault ends with its block.
    CVqAdminFaultScope fullAccessRefused(AdminFault::kClusterResourceKeyFullAccess);
    CClusterExchManager manager;
    manager.Refresh();
    EXPECT_EQ(manager.GetIPAddress(), u"192.168.10.50");
    ASSERT_EQ(manager.GetResources().size(), 2u);
    EXPECT_EQ(manager.GetResources()[0].GetStorageGroupGuid(), u"0C8A3F0E-52D1-4B6E-8F3A-1E2D3C4B5A60");
  }
  {
    CVqAdminFaultScope keyRefused(AdminFault::kClusterResourceKey);
    testing::internal::CaptureStdout();
    CClusterExchManager manager;
    manager.Refresh();
    // One line for each of the two instances. Error 5 is access denied in Win32.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "open error 5\r\nopen error 5\r\n");
    EXPECT_TRUE(manager.IsLocalOwner());
    EXPECT_TRUE(manager.GetIPAddress().empty());
    ASSERT_EQ(manager.GetResources().size(), 2u);
    // The instances stay in the list without a GUID, so they cannot be found by storage group even
    // though the node owns the store.
    EXPECT_TRUE(manager.GetResources()[0].GetStorageGroupGuid().empty());
  }
  {
    CVqAdminFaultScope enumRefused(AdminFault::kClusterOpenEnum);
    CClusterExchManager manager;
    manager.Refresh();
    EXPECT_FALSE(manager.IsLocalOwner());
    // When the enumeration cannot be opened, the cluster handle opened before it is released
    // within Refresh.
    EXPECT_EQ(VqClusterOpenHandleCount(), 0u);
  }
  // A resource without a handle reads nothing and cannot be brought online.
  testing::internal::CaptureStdout();
  CClusterExchResource none(nullptr);
  // The constructor itself tries the key and reports error 6, the Win32 code for an invalid
  // handle.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "open error 6\r\n");
  EXPECT_EQ(none.GetState(), ClusterResourceStateUnknown);
  EXPECT_FALSE(none.Online());
}

TEST(ClusterViewTest, OwnerIsComparedWithTheNetbiosNameWithoutCase) {
  ScopedLab lab(OneServerLab(TwoNodeCluster("NODE1")));
  EXPECT_TRUE(IsOwnerLocal(u"node1"));
  EXPECT_TRUE(IsOwnerLocal(u"NODE1"));
  EXPECT_FALSE(IsOwnerLocal(u"NODE2"));
  // Set only after the positive checks, since it lasts to the end of the test. If the local name
  // cannot be read, no node counts as local, not even the right one.
  CVqAdminFaultScope noName(AdminFault::kComputerName);
  EXPECT_FALSE(IsOwnerLocal(u"NODE1"));
}

}  // namespace
