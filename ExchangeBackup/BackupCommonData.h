// The task's shared state: the host's callback and options, the cancel and
// running flags, the image path, the filter copy and the step reporter.
// Held as a process-wide singleton.
#pragma once

#include <atomic>
#include <cstdint>

#include "ExchangeBackup/CallbackInfoData.h"
#include "ExchangeBackup/OptionsInfoData.h"
#include "ExchangeBackup/VQError.h"

class CVQFilterWrapper;
class CBackupStepReporter;

class CBackupCommonData {
 public:
  enum { kImagePathChars = 272 };

  CBackupCommonData() = default;
  ~CBackupCommonData();
  CBackupCommonData(const CBackupCommonData&) = delete;
  CBackupCommonData& operator=(const CBackupCommonData&) = delete;

  // Builds the image path buffer, the filter copy and the step reporter,
  // each only when missing; kind 5 when one cannot be built.
  vq::ErrorCode Init();
  // Frees all three and forgets the host's callback and command block, which
  // belong to the operation objects that are going; a later Init builds the
  // three again, and a later task needs SetCallBack again.
  void Release();

  // Keeps the host's command block and hands it, with the callback, to the
  // step reporter.
  void SetCommandBlock(void* block);
  void* GetCommandBlock() const { return options_.GetCommandBlock(); }

  vq::ErrorCode SetCallback(VQHostCallback function, void* context);
  vq::ErrorCode SetFilter(const void* block, bool withExtra);
  const uint8_t* GetFilterBlock() const;

  void SetRunning(uint32_t value) { running_.store(value); }
  uint32_t IsRunning() const { return running_.load(); }
  void SetCancel() { cancel_.store(1); }
  bool IsCancelled() const { return cancel_.load() != 0; }

  // Task boundaries: a task starts with the option flags cleared, and a
  // cancel ends with the task it was meant for.
  void BeginTask() { options_.ClearFlags(); }
  void EndTask() { cancel_.store(0); }

  CCallbackInfoData& GetCallbackInfo() { return callback_; }
  COptionsInfoData& GetOptions() { return options_; }
  CVQFilterWrapper* GetFilter() const { return filter_; }
  CBackupStepReporter* GetStepReporter() const { return stepReporter_; }
  const char16_t* GetImagePath() const { return imagePath_; }
  // Copies at most 272 characters with the terminator; nothing without a
  // text or a buffer.
  void SetImagePath(const char16_t* text);

 private:
  CCallbackInfoData callback_;
  COptionsInfoData options_;
  std::atomic<uint32_t> cancel_{0};
  std::atomic<uint32_t> running_{0};
  char16_t* imagePath_ = nullptr;
  CVQFilterWrapper* filter_ = nullptr;
  CBackupStepReporter* stepReporter_ = nullptr;
};
