// A small lab for one test, written to a temporary folder and made the lab
// of the process (VQ_LAB, with its own state folder) for the test's life; the
// stand-ins' faults and pending changes are cleared before and after.
#pragma once

#include <nlohmann/json.hpp>

#include "Platform/Admin/AdminFaults.h"
#include "Platform/Admin/ClusterApi.h"
#include "Platform/Lab/CurrentLab.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestFolder.h"

class ScopedLab {
 public:
  explicit ScopedLab(const nlohmann::json& lab) {
    folder_.Write("lab/lab.json", lab.dump(2));
    env_.Set("VQ_LAB", folder_.path() + "/lab");
    env_.Set("VQ_LAB_STATE", folder_.path() + "/state");
    Reset();
  }
  ~ScopedLab() {
    env_.Restore();
    Reset();
  }
  ScopedLab(const ScopedLab&) = delete;
  ScopedLab& operator=(const ScopedLab&) = delete;

  const vqtest::TestFolder& folder() const { return folder_; }

 private:
  static void Reset() {
    vq::lab::CurrentLab::Set(nullptr);
    VqClusterResetPending();
    VqAdminClearFaults();
  }

  vqtest::TestFolder folder_;
  vqtest::ScopedEnv env_;
};

// An Exchange 2007 organisation with one server; cluster (when not null) is
// the server's "cluster" object and host its "host" object.
inline nlohmann::json OneServerLab(const nlohmann::json& cluster = nullptr, const nlohmann::json& host = nullptr,
                                   const char* name = "EXCLUS") {
  nlohmann::json lab = nlohmann::json::parse(R"json({
    "organisation": {"name": "Org", "domain": "lab.local"},
    "servers": [{
      "version": "Version 8.3 (Build 83.6)",
      "storageGroups": [
        {"name": "SG1", "guid": "0c8a3f0e-52d1-4b6e-8f3a-1e2d3c4b5a60",
         "databases": [{"kind": "mailbox", "name": "DB1"}]},
        {"name": "SG2", "guid": "3e1f5a7c-9b2d-4e6f-a8c0-1d2e3f4a5b6c",
         "databases": [{"kind": "mailbox", "name": "DB2"}]}
      ]
    }]
  })json");
  lab["servers"][0]["name"] = name;
  if (!cluster.is_null()) lab["servers"][0]["cluster"] = cluster;
  if (!host.is_null()) lab["servers"][0]["host"] = host;
  return lab;
}

// The GUIDs of OneServerLab's two storage groups.
inline constexpr char16_t kSg1Guid[] = u"0c8a3f0e-52d1-4b6e-8f3a-1e2d3c4b5a60";
inline constexpr char16_t kSg2Guid[] = u"3e1f5a7c-9b2d-4e6f-a8c0-1d2e3f4a5b6c";

// OneServerLab's "cluster": nodes NODE1 (this computer) and NODE2, Exchange
// reached as EXCLUS at 192.168.10.50, the store owned by owner in the given
// state. SG1's database instance comes online at the third poll; SG2's stays
// online pending, and goes offline at the second poll.
inline nlohmann::json TwoNodeCluster(const char* owner, const char* storeState = "online") {
  return nlohmann::json{{"name", "LABCLUSTER"},
                        {"localNode", "NODE1"},
                        {"nodes", {"NODE1", "NODE2"}},
                        {"owner", owner},
                        {"networkName", "EXCLUS"},
                        {"ipAddress", "192.168.10.50"},
                        {"storeState", storeState},
                        {"databaseInstances",
                         {{{"storageGroup", "SG1"}, {"state", "offline"}, {"online", "pending"}, {"onlineAtPoll", 3}},
                          {{"storageGroup", "SG2"},
                           {"state", "offline"},
                           {"online", "pending"},
                           {"onlineAtPoll", 0},
                           {"offline", "pending"},
                           {"offlineAtPoll", 2}}}}};
}
