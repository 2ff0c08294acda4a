// The host's callback: reads the plug-in's "CMBK" host messages, shows step
// texts and the image folder, and answers questions: on a terminal by
// asking the user, otherwise (and always for an unattended task) by
// refusing them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "Tools/vqhost/HostConsole.h"

class CHostAnswers {
 public:
  // Asks the user a yes/no question; true for yes.
  typedef std::function<bool(const std::string& question)> Asker;

  // asker may be empty: questions are then refused.
  CHostAnswers(CHostConsole& console, bool unattended, Asker asker)
      : console_(console), unattended_(unattended), asker_(std::move(asker)) {}

  // The function handed to SetCallBack, with this object as its context.
  static uint32_t Callback(const void* request, uint32_t requestSize, void* reply, uint32_t replySize, void* context);

  // Answers one request; the answer goes into the reply's word at offset 28
  // (0 accepts or retries, 41 refuses).
  uint32_t Answer(const uint8_t* request, size_t requestSize, uint8_t* reply, size_t replySize);

  // Calls canceller once, at the first step text that holds text.
  void CancelAt(const std::string& text, std::function<void()> canceller) {
    cancelAt_ = text;
    canceller_ = std::move(canceller);
  }

  uint32_t StepCount() const { return steps_.load(); }
  uint32_t QuestionCount() const { return questions_.load(); }
  uint32_t RefusedCount() const { return refused_.load(); }
  uint32_t MalformedCount() const { return malformed_.load(); }
  std::string LastFolder() const;

  static constexpr uint32_t kRefused = 41;

 private:
  uint32_t Ask(const std::string& question);

  CHostConsole& console_;
  bool unattended_;
  Asker asker_;
  std::atomic<uint32_t> steps_{0};
  std::atomic<uint32_t> questions_{0};
  std::atomic<uint32_t> refused_{0};
  std::atomic<uint32_t> malformed_{0};
  mutable std::mutex mutex_;
  std::string lastFolder_;
  std::string cancelAt_;
  std::function<void()> canceller_;
};
