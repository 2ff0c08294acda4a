#include "ExchangeBackup/BackupStepReporter.h"

#include <cstring>
#include <new>

#include "ExchangeBackup/CommandBlock.h"
#include "ExchangeBackup/LeBytes.h"

namespace {

// Looks at no more than limit characters, so a text without a terminator is not read past that
// point. A result equal to limit means the text leaves no room for its terminator: with 272, a
// text of 271 characters passes and one of 272 is refused.
size_t TextLength(const char16_t* text, size_t limit) {
  size_t n = 0;
  while (n < limit && text[n] != 0) ++n;
  return n;
}

}  // namespace

CBackupStepReporter::CBackupStepReporter() { std::memset(payload_, 0, sizeof(payload_)); }

vq::ErrorCode CBackupStepReporter::Init(VQHostCallback function, void* context, void* block, bool ownHeader) {
  if (function == nullptr || context == nullptr) return VQ_ERROR(vq::kModuleFrame, vq::kErrInvalidArgument);
  if (ownHeader || block == nullptr) {
    if (!ownHeader_) {
      ownHeader_.reset(new (std::nothrow) uint8_t[CommandHeader::kSize]);
      if (!ownHeader_) return VQ_ERROR(vq::kModuleFrame, vq::kErrOutOfMemory);
    }
    std::memset(ownHeader_.get(), 0, CommandHeader::kSize);
    vq::StoreU32(ownHeader_.get(), CommandHeader::kHeaderLength, CommandHeader::kSize);
    if (block != nullptr) std::memcpy(ownHeader_.get(), block, CommandHeader::kSize);
    header_ = ownHeader_.get();
    // The own header carries no body; the step count is not read from it.
    block_ = nullptr;
  } else {
    header_ = block;
    block_ = block;
  }
  function_ = function;
  context_ = context;
  std::memset(payload_, 0, kStepText + 2 * kStepTextChars);
  vq::StoreU32(payload_, kStepCount, 2);
  return 0;
}

uint32_t CBackupStepReporter::CountSteps() const {
  uint8_t* raw = GetCommandBody(block_);
  if (raw == nullptr) return 0;
  CCommandBody body(raw);
  // With the image check and a copy destination this gives 3 + 1 = 4.
  uint32_t steps = body.CheckImage() != 0 ? 3 : 2;
  if (!body.CopyDestination().empty()) ++steps;
  return steps;
}

int CBackupStepReporter::SetStepCount() {
  uint32_t steps = CountSteps();
  if (steps == 0) return 0;
  vq::StoreU32(payload_, kStepCount, steps);
  return 1;
}

vq::ErrorCode CBackupStepReporter::SendStep(const char16_t* text, uint32_t level) {
  if (text == nullptr) return VQ_ERROR(vq::kModuleFrame, vq::kErrInvalidArgument);
  if (function_ == nullptr || context_ == nullptr || header_ == nullptr)
    return VQ_ERROR(vq::kModuleFrame, vq::kErrGeneral);
  vq::StoreU32(payload_, kStepLevel, level);
  if (TextLength(text, kStepTextChars) >= kStepTextChars) return VQ_ERROR(vq::kModuleFrame, vq::kErrInvalidArgument);
  vq::WriteFieldText(payload_, kStepText, kStepTextChars, text);
  return SendHostMessage(context_, function_, header_, kHostMsgStepText, payload_);
}

vq::ErrorCode CBackupStepReporter::SendFolder(const char16_t* text) {
  if (text == nullptr || text[0] == 0) return VQ_ERROR(vq::kModuleFrame, vq::kErrBadArgument);
  if (function_ == nullptr || context_ == nullptr || header_ == nullptr)
    return VQ_ERROR(vq::kModuleFrame, vq::kErrGeneral);
  if (TextLength(text, kFolderTextChars) >= kFolderTextChars) return VQ_ERROR(vq::kModuleFrame, vq::kErrBadArgument);
  uint8_t payload[HostMessageRecord::kPayloadSize];
  std::memset(payload, 0, sizeof(payload));
  vq::WriteFieldText(payload, kFolderText, kFolderTextChars, text);
  return SendHostMessage(context_, function_, header_, kHostMsgImageFolder, payload);
}
