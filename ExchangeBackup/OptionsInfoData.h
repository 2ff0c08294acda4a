// The command block of the task and the four option flags derived from it.
// Equality and copying cover the flags only, not the block pointer.
#pragma once

#include <atomic>

class COptionsInfoData {
 public:
  COptionsInfoData() = default;
  COptionsInfoData(const COptionsInfoData& other) { CopyFlags(other); }
  COptionsInfoData& operator=(const COptionsInfoData& other) {
    CopyFlags(other);
    return *this;
  }
  bool operator==(const COptionsInfoData& other) const {
    return ReportSteps() == other.ReportSteps() && Copy() == other.Copy() && CheckImage() == other.CheckImage() &&
           Email() == other.Email();
  }
  bool operator!=(const COptionsInfoData& other) const { return !(*this == other); }

  void SetCommandBlock(void* block) { block_ = block; }
  void* GetCommandBlock() const { return block_; }

  // Step texts go to the host.
  void SetReportSteps(bool on) { reportSteps_ = on; }
  bool ReportSteps() const { return reportSteps_; }
  // The backup-copy step runs.
  void SetCopy(bool on) { copy_ = on; }
  bool Copy() const { return copy_; }
  // The image check runs after the backup.
  void SetCheckImage(bool on) { checkImage_ = on; }
  bool CheckImage() const { return checkImage_; }
  // The e-mail text is built.
  void SetEmail(bool on) { email_ = on; }
  bool Email() const { return email_; }

  void ClearFlags() {
    reportSteps_ = false;
    copy_ = false;
    checkImage_ = false;
    email_ = false;
  }

 private:
  void CopyFlags(const COptionsInfoData& other) {
    reportSteps_ = other.ReportSteps();
    copy_ = other.Copy();
    checkImage_ = other.CheckImage();
    email_ = other.Email();
  }

  void* block_ = nullptr;
  // Read without a lock by the image layer's dispatcher on its own thread.
  std::atomic<bool> reportSteps_{false};
  std::atomic<bool> copy_{false};
  std::atomic<bool> checkImage_{false};
  std::atomic<bool> email_{false};
};
