// The bundled lab with EX2016 (Exchange 2016, Exchange Web Services at
// kEwsUrl, the managed and the COM adapter installed, .NET 4 and 2) as the
// server of this machine, for one test. The host's runtimes and adapters may
// be changed first (a lab.json edit of the copy); the stand-ins' faults are
// cleared before and after.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "Platform/Com/ComRuntime.h"
#include "Platform/DotNet/ClrHost.h"
#include "Platform/Ews/StandInFaults.h"
#include "Platform/Lab/CurrentLab.h"
#include "tests/support/SourceTree.h"
#include "tests/support/TestFolder.h"

inline constexpr char16_t kEwsUrl[] = u"https://ex2016.lab.local/EWS/Exchange.asmx";
inline constexpr char16_t kEwsDomain[] = u"LAB";
inline constexpr char16_t kEwsUser[] = u"ewsbackup";
inline constexpr char16_t kEwsPassword[] = u"Lab-Ews-Pass1";

class EwsLab {
 public:
  // edit may change the EX2016 server's JSON before the lab is loaded;
  // files (path below the lab folder -> bytes) are written into the copy,
  // such as the mail of a mailbox that edit adds.
  template <class Edit>
  explicit EwsLab(Edit edit, const std::map<std::string, std::string>& files = {}) : folder_("vqews") {
    nlohmann::json lab = nlohmann::json::parse(vqtest::BundledLabJson());
    for (auto& server : lab["servers"]) {
      if (server["name"] == "EX2016") edit(server);
    }
    vqtest::LinkBundledLabMail(folder_.path() + "/lab");
    for (const auto& [path, bytes] : files) {
      const std::filesystem::path full = folder_.path() + "/lab/" + path;
      std::filesystem::create_directories(full.parent_path());
      std::ofstream(full, std::ios::binary) << bytes;
    }
    std::ofstream(folder_.path() + "/lab/lab.json") << lab.dump(2);
    vq::lab::Lab::Options options;
    options.statePath = folder_.path() + "/state";
    options.localServer = u"EX2016";
    std::unique_ptr<vq::lab::Lab> loaded;
    status_ = vq::lab::Lab::Load(folder_.path() + "/lab", options, &loaded);
    lab_ = std::shared_ptr<vq::lab::Lab>(std::move(loaded));
    vq::lab::CurrentLab::Set(lab_);
    ClearFaults();
  }
  EwsLab() : EwsLab([](nlohmann::json&) {}) {}
  ~EwsLab() {
    ClearFaults();
    vq::lab::CurrentLab::Set(nullptr);
  }
  EwsLab(const EwsLab&) = delete;
  EwsLab& operator=(const EwsLab&) = delete;

  bool ok() const { return status_.ok(); }
  std::string error() const { return status_.ToString(); }
  const vq::lab::Lab& lab() const { return *lab_; }
  const std::string& path() const { return folder_.path(); }

 private:
  static void ClearFaults() {
    vq::ews::ComAdapterFaults().Clear();
    vq::dotnet::Faults().Clear();
    vq::com::ComRegistry::ClearFailures();
  }

  vqtest::TestFolder folder_;
  vq::lab::LabStatus status_;
  std::shared_ptr<vq::lab::Lab> lab_;
};
