// The lab of one test: the bundled lab or a lab.json of the test's own,
// with a fresh state folder, made the lab of the process (VQ_LAB,
// VQ_LAB_STATE, VQ_LAB_SERVER) for the test's life. The stand-ins' faults and
// the runner's transcript are cleared before and after.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "Platform/Admin/CdoexmStandIn.h"
#include "Platform/Admin/ShellRunner.h"
#include "Platform/Admin/WmiStandIn.h"
#include "Platform/Com/ComFaults.h"
#include "Platform/Com/ComRuntime.h"
#include "Platform/Lab/CurrentLab.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SourceTree.h"
#include "tests/support/TestFolder.h"

class AdminLab {
 public:
  // The bundled lab, seen from the named server.
  explicit AdminLab(const char* server) { Init(BundledPath(), server); }
  // A lab of the test's own.
  AdminLab(const nlohmann::json& lab, const char* server) {
    WriteLab(lab);
    Init(folder_ / "lab", server);
  }
  ~AdminLab() {
    env_.Restore();
    Reset();
  }
  AdminLab(const AdminLab&) = delete;
  AdminLab& operator=(const AdminLab&) = delete;

  const vqtest::TestFolder& folder() const { return folder_; }
  std::string StatePath() const { return folder_ / "state"; }

  static std::string BundledPath() { return vqtest::BundledLabPath(); }

 private:
  void Init(const std::string& labPath, const char* server) {
    env_.Set("VQ_LAB", labPath);
    env_.Set("VQ_LAB_STATE", folder_ / "state");
    env_.Set("VQ_LAB_SERVER", server);
    Reset();
  }
  void WriteLab(const nlohmann::json& lab) {
    folder_.Write("lab/lab.json", lab.dump(2));
    for (const auto& server : lab["servers"]) {
      auto writeMailboxes = [this](const nlohmann::json& database) {
        for (const auto& mailbox : database.value("mailboxes", nlohmann::json::array())) {
          if (mailbox.value("valid", true))
            folder_.Write("lab/mail/" + mailbox["alias"].get<std::string>() + "/Inbox/folder.json", "{}");
        }
      };
      for (const auto& database : server.value("databases", nlohmann::json::array())) writeMailboxes(database);
      for (const auto& group : server.value("storageGroups", nlohmann::json::array())) {
        for (const auto& database : group.value("databases", nlohmann::json::array())) writeMailboxes(database);
      }
    }
  }
  static void Reset() {
    vq::lab::CurrentLab::Set(nullptr);
    vq::admin::ShellRunnerControl::Reset();
    vq::admin::CdoexmControl::Reset();
    vq::admin::WmiControl::Reset();
    vq::com::ComRegistry::ClearFailures();
    vq::com::ComFaults::Reset();
  }

  vqtest::TestFolder folder_{"vqadmin"};
  vqtest::ScopedEnv env_;
};
