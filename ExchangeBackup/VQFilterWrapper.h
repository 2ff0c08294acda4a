// The plug-in's copy of the host's filter block and the matcher of the
// Pelvra module that answers questions about it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ExchangeBackup/VQError.h"

class IMatchFilter;

class CVQFilterWrapper {
 public:
  CVQFilterWrapper() = default;
  ~CVQFilterWrapper();
  CVQFilterWrapper(const CVQFilterWrapper&) = delete;
  CVQFilterWrapper& operator=(const CVQFilterWrapper&) = delete;

  // Copies the block (its total size, plus its extra part when withExtra is
  // set) and obtains a new matcher; 1 when a matcher was obtained, else 0.
  int Copy(const void* block, bool withExtra, uint32_t mode);
  // Releases the matcher and frees the copy.
  void Clear();

  const uint8_t* GetBlock() const { return copy_.get(); }
  size_t GetBlockSize() const { return copySize_; }

  // The matcher's answer for the path of a level (kind 5 without matcher or
  // copy, kind 0x245 for a null path).
  vq::ErrorCode MatchItem(const char16_t* item);
  // 1 when the matcher selects the name, else 0.
  int TestName(const char16_t* name, uint32_t flag);
  // 1 when the matcher selects every name, that is a whole subtree.
  int TestWildcards();

 private:
  IMatchFilter* matcher_ = nullptr;
  uint32_t mode_ = 1;
  std::unique_ptr<uint8_t[]> copy_;
  size_t copySize_ = 0;
};
