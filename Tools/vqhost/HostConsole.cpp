/*
 * Writes text lines and progress to one stream so that a progress bar, when used, stays below the
 * text. Line wipes the bar, prints and redraws it from lastBar_; the public output methods take
 * the mutex, and ClearBar expects it to be held.
 */
#include "Tools/vqhost/HostConsole.h"

void CHostConsole::ClearBar() {
  if (barShown_) {
    std::fprintf(out_, "\r%*s\r", static_cast<int>(lastBar_.size()), "");
    barShown_ = false;
  }
}

void CHostConsole::Line(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearBar();
  std::fprintf(out_, "%s\n", text.c_str());
  if (bar_ && !lastBar_.empty()) {
    std::fprintf(out_, "%s", lastBar_.c_str());
    barShown_ = true;
  }
  std::fflush(out_);
}

std::string CHostConsole::BarText(uint32_t percent, uint32_t elapsedMs) {
  if (percent > 100) percent = 100;
  const uint32_t width = 30;
  // Rounds down: 50 percent fills 15 of 30 cells, 99 percent fills 29.
  uint32_t filled = percent * width / 100;
  std::string bar = "[" + std::string(filled, '#') + std::string(width - filled, '.') + "]";
  uint32_t seconds = elapsedMs / 1000;
  char tail[48];
  std::snprintf(tail, sizeof(tail), " %3u%%  %u:%02u", percent, seconds / 60, seconds % 60);
  return bar + tail;
}

void CHostConsole::Progress(uint32_t percent, uint32_t elapsedMs, uint32_t state) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (bar_) {
    ClearBar();
    lastBar_ = BarText(percent, elapsedMs);
    std::fprintf(out_, "%s", lastBar_.c_str());
    barShown_ = true;
  } else if (static_cast<int64_t>(percent) != lastPercent_) {
    // lastPercent_ starts at -1, so 0 percent is printed the first time.
    std::fprintf(out_, "progress %u%%%s\n", percent, state == 5 ? " (ended)" : "");
  }
  lastPercent_ = percent;
  std::fflush(out_);
}

void CHostConsole::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (barShown_) std::fprintf(out_, "\n");
  barShown_ = false;
  // An empty lastBar_ keeps a later Line from drawing the finished bar again.
  lastBar_.clear();
  std::fflush(out_);
}
