// The host stand-in's output: lines of text, and on a terminal a progress
// bar kept on the last line. Safe to use from the Run thread, the progress
// thread and the callback at once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

class CHostConsole {
 public:
  // bar: draw a progress bar (a terminal); otherwise progress goes out as
  // plain lines when the percentage changes.
  CHostConsole(FILE* out, bool bar) : out_(out), bar_(bar) {}

  void Line(const std::string& text);
  void Progress(uint32_t percent, uint32_t elapsedMs, uint32_t state);
  // Ends the bar's line.
  void Finish();

  // The bar's text for a percentage and an elapsed time, e.g.
  // "[##########..........]  50%  0:12".
  static std::string BarText(uint32_t percent, uint32_t elapsedMs);

 private:
  void ClearBar();

  std::mutex mutex_;
  FILE* out_;
  bool bar_;
  bool barShown_ = false;
  std::string lastBar_;
  int64_t lastPercent_ = -1;
};
