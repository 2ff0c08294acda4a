// The task-side handle of the progress record, owned by the backup factory.
#pragma once

#include <cstdint>

class IProgressHandler {
 public:
  virtual ~IProgressHandler() = default;
  // Makes sure the progress record exists; 1.
  virtual int Begin() = 0;
  virtual int Finish() = 0;
  // Copies the 600-byte progress record into buffer.
  virtual void CopyProgress(uint8_t* buffer) = 0;
};

class CProgressHandler : public IProgressHandler {
 public:
  int Begin() override;
  int Finish() override { return 1; }
  void CopyProgress(uint8_t* buffer) override;
};
