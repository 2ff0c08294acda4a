#include "Tools/vqhost/HostAnswers.h"

#include <cstring>

#include "ExchangeBackup/BackupStepReporter.h"
#include "ExchangeBackup/HostMessage.h"
#include "ExchangeBackup/LeBytes.h"
#include "Platform/Win32/WideText.h"

namespace {

using Record = HostMessageRecord;
using Step = CBackupStepReporter;

// A text of at most chars characters at offset of the request.
std::string TextAt(const uint8_t* request, size_t offset, size_t chars) {
  return VqWideToUtf8(vq::LoadFieldText(request, offset, chars));
}

}  // namespace

uint32_t CHostAnswers::Callback(const void* request, uint32_t requestSize, void* reply, uint32_t replySize,
                                void* context) {
  if (context == nullptr) return kRefused;
  return static_cast<CHostAnswers*>(context)->Answer(static_cast<const uint8_t*>(request), requestSize,
                                                     static_cast<uint8_t*>(reply), replySize);
}

std::string CHostAnswers::LastFolder() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastFolder_;
}

// Returns 0 for yes and kRefused otherwise; a user's no and a question nobody could answer both
// count as refused.
uint32_t CHostAnswers::Ask(const std::string& question) {
  ++questions_;
  if (unattended_ || !asker_) {
    ++refused_;
    console_.Line(question + " Refused (" + (unattended_ ? "unattended task" : "no terminal") + ").");
    return kRefused;
  }
  if (asker_(question)) return 0;
  ++refused_;
  return kRefused;
}

uint32_t CHostAnswers::Answer(const uint8_t* request, size_t requestSize, uint8_t* reply, size_t replySize) {
  if (request == nullptr || requestSize != Record::kSize || std::memcmp(request, "CMBK", 4) != 0) {
    ++malformed_;
    console_.Line("host: a message from the plug-in that is not a host message record was refused");
    return kRefused;
  }
  uint32_t id = vq::LoadU32(request, Record::kMessageId);
  uint32_t answer = 0;
  switch (id) {
    case kHostMsgStepText: {
      ++steps_;
      const std::string text = TextAt(request, Record::kPayload + Step::kStepText, Step::kStepTextChars);
      console_.Line(text);
      if (canceller_ && !cancelAt_.empty() && text.find(cancelAt_) != std::string::npos) {
        console_.Line("Cancelling the task...");
        std::function<void()> cancel = std::move(canceller_);
        canceller_ = nullptr;
        cancel();
      }
      break;
    }
    case kHostMsgImageFolder: {
      std::string folder = TextAt(request, Record::kPayload + Step::kFolderText, Step::kFolderTextChars);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        lastFolder_ = folder;
      }
      console_.Line("Image folder: " + folder);
      break;
    }
    case 6: answer = Ask("The destination of the image is full. Free some space and retry?"); break;
    case 34: answer = Ask("The cloud destination of the image is full. Retry?"); break;
    case 3: answer = Ask("A file of the image cannot be read. Retry?"); break;
    default:  // the image module's notices: accepted
      break;
  }
  if (reply != nullptr && replySize >= Record::kReplyWord + 4) vq::StoreU32(reply, Record::kReplyWord, answer);
  return 0;
}
