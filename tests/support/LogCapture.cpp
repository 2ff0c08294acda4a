/*
 * Redirects both logs through environment variables and parses the files they name. The variables
 * belong to the whole process, so captures must not overlap: a second would redirect the first,
 * and its end would unset both. Each reading method opens its file anew and so sees what has been
 * written up to that call.
 */
#include "tests/support/LogCapture.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

namespace {

// The process id separates test processes running side by side, the serial number separates
// captures within one.
std::string UniqueName(const char* stem) {
  static std::atomic<int> serial{0};
  return ::testing::TempDir() + stem + std::to_string(getpid()) + "_" + std::to_string(serial++) + ".log";
}

// A file that was never created gives no lines.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

LogCapture::LogCapture() : diagPath_(UniqueName("diag_")), userPath_(UniqueName("user_")) {
  // A process id can come round again, so a file of that name may be left from an earlier run.
  std::remove(diagPath_.c_str());
  std::remove(userPath_.c_str());
  setenv("VQ_DIAG_LOG", diagPath_.c_str(), 1);
  setenv("VQ_USER_LOG", userPath_.c_str(), 1);
}

LogCapture::~LogCapture() {
  unsetenv("VQ_DIAG_LOG");
  unsetenv("VQ_USER_LOG");
  std::remove(diagPath_.c_str());
  std::remove(userPath_.c_str());
}

std::vector<std::string> LogCapture::DiagLines() const {
  std::vector<std::string> lines;
  for (const std::string& line : ReadLines(diagPath_)) {
    // Cuts off the time stamp, the part before the first tab; a line without a tab stays whole.
    const size_t tab = line.find('\t');
    lines.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
  }
  return lines;
}

std::vector<std::string> LogCapture::FrameTexts() const {
  std::vector<std::string> texts;
  for (const std::string& line : DiagLines()) {
    const size_t first = line.find('\t');
    const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    if (second == std::string::npos) continue;
    // From "3\t134\ttext" only "text" is kept; tabs after the second remain part of it.
    if (line.substr(first + 1, second - first - 1) != "134") continue;
    texts.push_back(line.substr(second + 1));
  }
  return texts;
}

std::vector<std::string> LogCapture::UserLines() const { return ReadLines(userPath_); }

std::string InfoLine(const std::string& text) { return "\u2605[Brennik]Exchange Mail Backup:" + text + "."; }

std::string ErrorLine(const std::string& text) {
  return "\u2605\u2605\u2605\u2605\u2605[Brennik]Exchange Mail Backup:" + text + ".";
}

std::string ErrorLine(const std::string& text, uint32_t code) {
  return "\u2605\u2605\u2605\u2605\u2605[Brennik]Exchange Mail Backup:" + text +
         ", Error Code = " + std::to_string(static_cast<int32_t>(code)) + ".";
}
