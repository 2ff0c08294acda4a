// Answers questions about the command block of a task: whether it is valid
// for a backup, and whether the task carries a backup copy or a package step
// (no task of the Exchange mail backup carries either).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ExchangeBackup/CommandBlock.h"
#include "ExchangeBackup/LeBytes.h"

template <class Body>
class CPackageHandlerExT {
 public:
  void SetBlock(void* block) { block_ = block; }
  void* GetBlock() const { return block_; }
  uint8_t* GetBody() const { return GetCommandBody(block_); }

  // The block is set, size is above the header, a body exists, the backup
  // type is 0, 1 or 2 and the image path is not empty.
  bool IsValidBlock(size_t size) const {
    if (block_ == nullptr || size <= CommandHeader::kSize) return false;
    uint8_t* body = GetBody();
    if (body == nullptr) return false;
    Body view(body);
    return view.BackupType() <= 2 && vq::LoadU16(body, CommandBodyField::kImagePath) != 0;
  }

  int HasCopyStep() const { return 0; }
  int HasPackageStep() const { return 0; }

 private:
  void* block_ = nullptr;
};
