// Polls the plug-in's progress record from a thread of its own while Run
// executes, shows it, and turns a Ctrl-C into one Cancel call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "Tools/vqhost/HostConsole.h"

struct ProgressSample {
  uint32_t magic = 0;
  uint32_t percent = 0;
  uint32_t elapsedMs = 0;
  uint32_t state = 0;
  uint32_t result = 0;
};

// Decodes the fields the host shows from a 600-byte progress record.
ProgressSample DecodeProgress(const uint8_t* record);

class CProgressPoller {
 public:
  typedef std::function<uint32_t(uint8_t* record)> Reader;  // GetProgress
  typedef std::function<uint32_t()> Canceller;              // Cancel

  // show: false keeps the console silent (the record is still polled).
  CProgressPoller(CHostConsole& console, Reader reader, Canceller canceller, bool show)
      : console_(console), reader_(std::move(reader)), canceller_(std::move(canceller)), show_(show) {}
  ~CProgressPoller() { Stop(); }

  void Start(uint32_t intervalMs);
  // Stops the thread after one last poll.
  void Stop();

  // Asks for a cancel at the next poll (safe from a signal handler).
  static void RequestCancel() { cancelRequested_.store(true); }
  static bool CancelRequested() { return cancelRequested_.load(); }

  uint32_t Polls() const { return polls_.load(); }
  // Percentages seen that lay below an earlier one (a falling progress).
  uint32_t Falls() const { return falls_.load(); }
  uint32_t BadMagic() const { return badMagic_.load(); }
  uint32_t LastPercent() const { return lastPercent_.load(); }
  bool Cancelled() const { return cancelled_.load(); }

 private:
  void Poll();
  void Loop(uint32_t intervalMs);

  CHostConsole& console_;
  Reader reader_;
  Canceller canceller_;
  bool show_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> polls_{0};
  std::atomic<uint32_t> falls_{0};
  std::atomic<uint32_t> badMagic_{0};
  std::atomic<uint32_t> lastPercent_{0};
  std::atomic<bool> cancelled_{false};
  static inline std::atomic<bool> cancelRequested_{false};
};
