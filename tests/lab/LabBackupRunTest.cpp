// Whole backups through vqhost of a copy of the bundled lab holding mail
// that breaks naive readers, checked from outside with vqimage: every
// message is backed up with its text, and a file that cannot be read fails
// alone and is named.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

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

// A copy of the bundled lab with its own state folder and image folder;
// backups run vqhost from the binary folder.
class LabCopy {
 public:
  LabCopy() : folder_("vqlabrun") {
    fs::copy(fs::path(std::getenv("VQ_SOURCE_DIR")) / "lab", lab(), fs::copy_options::recursive);
    fs::create_directories(images());
  }
  std::string lab() const { return folder_ / "lab"; }
  std::string images() const { return folder_ / "images"; }
  std::string path(const std::string& relative) const { return folder_ / relative; }
  std::string Inbox() const { return lab() + "/mail/carol/Inbox"; }

  ProgramRun Backup(const std::string& args) const {
    return RunProgram("VQ_LAB=" + Quote(lab()) + " VQ_LAB_STATE=" + Quote(lab() + ".state") +
                      " VQ_LAB_SERVER=EX2010 VQ_SERVICES=MSExchangeIS:running:auto ./vqhost --task-name Lab --image " +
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
  vqtest::TestFolder folder_;
};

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
  EXPECT_TRUE(run.status == 0 || run.status == 3) << run.output;
  EXPECT_EQ(lab.Extract("after").size(), all);
  bool named = false;
  for (const std::string& line : logs.UserLines()) named = named || line.find("Inbox/unreadable.eml") != std::string::npos;
  EXPECT_TRUE(named) << "no user-log line names the file";
}

}  // namespace
