// Sends the task's step texts (message 14) and the image folder (message 27)
// to the host.
//
// Step payload, 1092 bytes:
//   0   4    number of steps of the task
//   4   4    step level
//   8   4    0
//   12  544  the step text, 272 characters with terminator
//   556 ..   0
// Folder payload, 1092 bytes:
//   0   8    0
//   8   520  the folder path, 260 characters with terminator
//   528 ..   0
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ExchangeBackup/HostMessage.h"
#include "ExchangeBackup/VQError.h"

class CBackupStepReporter {
 public:
  enum : size_t {
    kStepCount = 0,
    kStepLevel = 4,
    kStepText = 12,
    kStepTextChars = 272,
    kFolderText = 8,
    kFolderTextChars = 260,
  };

  CBackupStepReporter();

  // Takes the callback and the header for host messages: the host's block,
  // or a zero header of its own (header length 184, the block's first 184
  // bytes copied in when one is given) with ownHeader or without a block.
  vq::ErrorCode Init(VQHostCallback function, void* context, void* block, bool ownHeader);

  // Steps of the task: 0 without a command body, else 2, 3 with the image
  // check, plus 1 with a backup-copy destination.
  uint32_t CountSteps() const;
  // Stores a positive count; 1 when stored, else 0.
  int SetStepCount();

  // Message 14; kind 0x245 for a null text or one of 272 characters or more.
  vq::ErrorCode SendStep(const char16_t* text, uint32_t level);
  // Message 27; kind 9 for a null or empty text or one of 260 characters or
  // more.
  vq::ErrorCode SendFolder(const char16_t* text);

  const uint8_t* GetPayload() const { return payload_; }

 private:
  VQHostCallback function_ = nullptr;
  void* context_ = nullptr;
  const void* header_ = nullptr;
  void* block_ = nullptr;
  uint8_t payload_[HostMessageRecord::kPayloadSize];
  std::unique_ptr<uint8_t[]> ownHeader_;
};
