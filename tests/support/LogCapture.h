// Points the Tessam stand-in (VQ_DIAG_LOG) and the Orlund stand-in
// (VQ_USER_LOG) at files of their own for the life of the object, and reads
// back what they wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Diagnostic lines as "<level>\t<module>\t<text>", without time stamps.
  std::vector<std::string> DiagLines() const;
  // Only the texts of the frame's lines (module 134), stars and prefix
  // included.
  std::vector<std::string> FrameTexts() const;
  // The user-log lines as the Orlund stand-in writes them.
  std::vector<std::string> UserLines() const;

 private:
  std::string diagPath_;
  std::string userPath_;
};

// The frame's line shapes, for expectations.
std::string InfoLine(const std::string& text);
std::string ErrorLine(const std::string& text);
std::string ErrorLine(const std::string& text, uint32_t code);
