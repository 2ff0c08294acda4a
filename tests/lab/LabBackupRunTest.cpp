// Whole backups through vqhost of a copy of the bundled lab, checked from
// outside with vqimage: mail that breaks naive readers is backed up with its
// text, a file that cannot be read fails alone and is named, and an edit
// that keeps a message's size is stored by the next backups, through the
// mail store and through both EWS adapters.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/lab/MalformedMail.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestFolder.h"

namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string& text) { return "'" + text + "'"; }

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// ASCII text as UTF-16LE bytes, as a .msg file keeps its texts.
std::string Utf16Le(const std::string& text) {
  std::string out;
  for (char c : text) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

bool Holds(const std::string& bytes, const std::string& text) {
  return bytes.find(text) != std::string::npos || bytes.find(Utf16Le(text)) != std::string::npos;
}

// How a backup reaches the mailboxes: the mail store of EX2010, or the EWS
// adapter ("managed", "com") of EX2016, which the host's QfExchange.cfg
// points at.
struct Backend {
  const char* name;
  const char* server;
  const char* mailbox;
  const char* adapter;  // null: the mail store
};

// A copy of the bundled lab with its own state folder and image folder.
// Backups run vqhost from the binary folder, or for EWS from a host folder
// of its own: a copy of vqhost beside its QfExchange.cfg and links to every
// other binary.
class LabCopy {
 public:
  explicit LabCopy(Backend backend = {"store", "EX2010", "carol", nullptr}) : folder_("vqlabrun"), backend_(backend) {
    fs::copy(fs::path(std::getenv("VQ_SOURCE_DIR")) / "lab", lab(), fs::copy_options::recursive);
    fs::create_directories(images());
    if (backend_.adapter) MakeEwsHost();
  }
  std::string lab() const { return folder_ / "lab"; }
  std::string images() const { return folder_ / "images"; }
  std::string path(const std::string& relative) const { return folder_ / relative; }
  std::string Inbox() const { return lab() + "/mail/" + backend_.mailbox + "/Inbox"; }

  // A backup of the backend's server, or of another server of the lab with
  // the same state folder.
  ProgramRun Backup(const std::string& args, const char* server = nullptr) const {
    const std::string host = backend_.adapter ? "cd " + Quote(path("bin")) + " && " : "";
    return RunProgram(host + "VQ_LAB=" + Quote(lab()) + " VQ_LAB_STATE=" + Quote(lab() + ".state") +
                      " VQ_LAB_SERVER=" + (server ? server : backend_.server) +
                      " VQ_SERVICES=MSExchangeIS:running:auto ./vqhost --task-name Lab --image " +
                      Quote(images() + "/") + " --unattended --quiet " + args + " 2>&1 < /dev/null");
  }
  std::string LastVolume() const {
    fs::path last;
    for (const auto& entry : fs::directory_iterator(images()))
      if (last.empty() || entry.last_write_time() >= fs::last_write_time(last)) last = entry.path();
    return last.string();
  }
  // Every .msg of the newest volume's restore point, by its path.
  std::map<std::string, std::string> Extract(const std::string& into) const {
    std::map<std::string, std::string> files;
    const ProgramRun run = RunProgram("./vqimage extract " + Quote(LastVolume()) + " " + Quote(path(into)) + " 2>&1");
    EXPECT_EQ(run.status, 0) << run.output;
    for (const auto& entry : fs::recursive_directory_iterator(path(into)))
      if (entry.is_regular_file()) files[entry.path().string()] = ReadText(entry.path().string());
    return files;
  }

 private:
  void MakeEwsHost() const {
    const fs::path bin = fs::current_path();
    fs::create_directories(path("bin"));
    for (const auto& entry : fs::directory_iterator(bin)) {
      const fs::path target = fs::path(path("bin")) / entry.path().filename();
      if (entry.path().filename() == "vqhost") {
        fs::copy_file(entry.path(), target);
      } else if (entry.path().filename() != "QfExchange.cfg" && entry.path().filename() != "lab") {
        fs::create_symlink(fs::canonical(entry.path()), target);
      }
    }
    fs::create_directory_symlink(fs::canonical(bin / ".." / "res"), path("res"));
    WriteText(path("bin/QfExchange.cfg"),
              "[ExchangeServer]\nWebAdress=https://ex2016.lab.local/EWS/Exchange.asmx\nDomain=LAB\nUser=ewsbackup\n"
              "PassWord=Lab-Ews-Pass1\n");
    nlohmann::json json = nlohmann::json::parse(ReadText(lab() + "/lab.json"));
    for (auto& server : json["servers"]) {
      if (server["name"] == backend_.server) server["host"]["ewsAdapters"] = {backend_.adapter};
    }
    WriteText(lab() + "/lab.json", json.dump(2));
  }

  vqtest::TestFolder folder_;
  Backend backend_;
};

// The .msg files that hold a text.
size_t Holding(const std::map<std::string, std::string>& files, const std::string& text) {
  size_t n = 0;
  for (const auto& [path, bytes] : files) n += Holds(bytes, text) ? 1 : 0;
  return n;
}

TEST(LabBackupRun, MalformedMessagesAreBackedUpWithTheirText) {
  LogCapture logs;
  LabCopy lab;
  const std::vector<vqtest::MalformedMail> mails = vqtest::MalformedMails();
  for (const vqtest::MalformedMail& mail : mails) WriteText(lab.Inbox() + "/odd-" + mail.name + ".eml", mail.text);
  const ProgramRun run = lab.Backup("");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::map<std::string, std::string> files = lab.Extract("out");
  for (const vqtest::MalformedMail& mail : mails) {
    for (const char* kept : mail.kept) {
      if (!kept) continue;
      bool found = false;
      for (const auto& [path, bytes] : files) found = found || Holds(bytes, kept);
      EXPECT_TRUE(found) << mail.name << ": no .msg holds \"" << kept << "\"";
    }
  }
}

TEST(LabBackupRun, AnUnreadableMessageFailsAloneAndIsNamedByItsFile) {
  LogCapture logs;
  LabCopy lab;
  ASSERT_EQ(lab.Backup("").status, 0);
  const size_t all = lab.Extract("before").size();
  WriteText(lab.Inbox() + "/unreadable.eml", std::string(5000, '\0'));
  fs::remove_all(lab.images());
  fs::create_directories(lab.images());

  const ProgramRun run = lab.Backup("");
  // The task ends: finished with the one message named as failed.
  EXPECT_EQ(run.status, 3) << run.output;
  EXPECT_EQ(lab.Extract("after").size(), all);
  bool named = false;
  for (const std::string& line : logs.UserLines())
    named = named || line.find("Inbox/unreadable.eml") != std::string::npos;
  EXPECT_TRUE(named) << "no user-log line names the file";
}

// Each server is its own machine with its own mail profiles: a backup of one
// server leaves no profile that points the next server's backup at it.
TEST(LabBackupRun, ServersSharingAStateFolderEachBackUpTheirOwnMailboxes) {
  LogCapture logs;
  LabCopy lab;
  const struct {
    const char* server;
    const char* mailbox;
  } runs[] = {{"EX2007", "Alice Archer"}, {"EX2010", "Eve Evans"}, {"EX2007", "Bob O'Brien"}};
  int n = 0;
  for (const auto& run : runs) {
    fs::remove_all(lab.images());
    fs::create_directories(lab.images());
    const ProgramRun backup = lab.Backup("", run.server);
    ASSERT_EQ(backup.status, 0) << run.server << "\n" << backup.output;
    bool found = false;
    for (const auto& [path, bytes] : lab.Extract("out" + std::to_string(++n)))
      found = found || path.find(run.mailbox) != std::string::npos;
    EXPECT_TRUE(found) << run.server << ": nothing of " << run.mailbox;
  }
}

class SameSizeEdit : public ::testing::TestWithParam<Backend> {};

// An edit that keeps the message's size: the incremental stores it (it does
// not end with "nothing changed"), and so does a differential.
TEST_P(SameSizeEdit, IsStoredByTheIncrementalAndTheDifferential) {
  LogCapture logs;
  LabCopy lab(GetParam());
  const std::string eml = lab.Inbox() + "/lunch.eml";
  const std::string before =
      "From: Ann <ann@lab.local>\r\nTo: Team <team@lab.local>\r\nSubject: Lunch\r\n"
      "Date: Mon, 2 Mar 2009 09:14:55 +0000\r\n\r\nLunch at noon? Table 47\r\n";
  std::string after = before;
  after.replace(after.find("Lunch at noon?"), 14, "Lunch at 1pm??");
  ASSERT_EQ(after.size(), before.size());
  WriteText(eml, before);
  ProgramRun run = lab.Backup("");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::map<std::string, std::string> full = lab.Extract("full");
  EXPECT_EQ(Holding(full, "Lunch at noon? Table 47"), 1u);

  WriteText(eml, after);
  run = lab.Backup("--type incremental");
  ASSERT_EQ(run.status, 0) << run.output;
  std::map<std::string, std::string> files = lab.Extract("incremental");
  EXPECT_EQ(Holding(files, "Lunch at 1pm?? Table 47"), 1u);
  EXPECT_EQ(Holding(files, "Lunch at noon? Table 47"), 0u);
  // Its name in the image stays: every message has the path it had.
  std::vector<std::string> names, fullNames;
  for (const auto& [path, bytes] : files) names.push_back(path.substr(path.find("/incremental/") + 13));
  for (const auto& [path, bytes] : full) fullNames.push_back(path.substr(path.find("/full/") + 6));
  EXPECT_EQ(names, fullNames);

  run = lab.Backup("--type differential");
  ASSERT_EQ(run.status, 0) << run.output;
  files = lab.Extract("differential");
  EXPECT_EQ(Holding(files, "Lunch at 1pm?? Table 47"), 1u);
  EXPECT_EQ(Holding(files, "Lunch at noon? Table 47"), 0u);
  // Unchanged since, it stays unchanged.
  EXPECT_EQ(lab.Backup("--type incremental").status, 39);
}

INSTANTIATE_TEST_SUITE_P(Backends, SameSizeEdit,
                         ::testing::Values(Backend{"MailStore", "EX2010", "carol", nullptr},
                                           Backend{"ManagedEws", "EX2016", "grace", "managed"},
                                           Backend{"ComEws", "EX2016", "grace", "com"}),
                         [](const auto& tested) { return std::string(tested.param.name); });

// The benchmark's options are options, not the name of its folder.
TEST(BenchBackup, HelpPrintsTheOptionsAndRunsNothing) {
  vqtest::TestFolder folder("vqbench");
  const std::string bin = fs::current_path().string();
  const std::string run = "cd " + Quote(folder.path()) + " && " + Quote(bin + "/bench_backup");
  const ProgramRun help = RunProgram(run + " --help 2>&1");
  EXPECT_EQ(help.status, 0) << help.output;
  for (const char* option : {"--messages", "--mailboxes", "--grow", "--seed", "--peers", "--help"})
    EXPECT_NE(help.output.find(option), std::string::npos) << option;
  const ProgramRun wrong = RunProgram(run + " --mesages 5 2>&1");
  EXPECT_EQ(wrong.status, 2) << wrong.output;
  EXPECT_TRUE(fs::is_empty(folder.path())) << "a folder was made for an option";
}

}  // namespace
