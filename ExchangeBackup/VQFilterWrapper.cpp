/*
 * Pairs a private copy of the filter block with a Pelvra matcher and hands that copy over with
 * each question. Copy has to succeed before the matching methods can give an answer, and a later
 * Copy replaces both parts.
 */
#include "ExchangeBackup/VQFilterWrapper.h"

#include <cstring>
#include <new>

#include "ExchangeBackup/DiagLog.h"
#include "ExchangeBackup/FilterBlock.h"
#include "ExchangeBackup/LeBytes.h"
#include "ExchangeBackup/SiblingLoader.h"

CVQFilterWrapper::~CVQFilterWrapper() { Clear(); }

int CVQFilterWrapper::Copy(const void* block, bool withExtra, uint32_t mode) {
  if (block == nullptr) return 0;
  // The block must not be the one GetBlock returns, since that memory is freed here before the
  // sizes are read.
  copy_.reset();
  copySize_ = 0;
  // The block states its own sizes, so it must be checked beforehand. A total of 400 with an extra
  // part of 100 copies 500 bytes when withExtra is set, else 400.
  size_t size = vq::LoadU32(block, FilterBlock::kTotalSize);
  if (withExtra) size += vq::LoadU32(block, FilterBlock::kExtraSize);
  copy_.reset(new (std::nothrow) uint8_t[size]);
  if (!copy_) return 0;
  std::memcpy(copy_.get(), block, size);
  copySize_ = size;
  mode_ = mode;
  if (matcher_ != nullptr) {
    matcher_->Release();
    matcher_ = nullptr;
  }
  matcher_ = GetMatchFilter("Pelvra");
  return matcher_ != nullptr ? 1 : 0;
}

void CVQFilterWrapper::Clear() {
  if (matcher_ != nullptr) {
    matcher_->Release();
    matcher_ = nullptr;
  }
  copy_.reset();
  copySize_ = 0;
}

vq::ErrorCode CVQFilterWrapper::MatchItem(const char16_t* item) {
  if (matcher_ == nullptr || !copy_) return VQ_ERROR(vq::kModuleFrame, vq::kErrGeneral);
  if (item == nullptr) return VQ_ERROR(vq::kModuleFrame, vq::kErrInvalidArgument);
  return matcher_->MatchItem(item, copy_.get());
}

int CVQFilterWrapper::TestName(const char16_t* name, uint32_t flag) {
  if (matcher_ == nullptr || !copy_) {
    FrameLogError(u"FilterItem is not Inited");
    return 0;
  }
  if (name == nullptr) return 0;
  return matcher_->TestName(name, copy_.get(), flag) == 0 ? 1 : 0;
}

int CVQFilterWrapper::TestWildcards() {
  if (matcher_ == nullptr || !copy_) return 0;
  // Windows file names cannot contain these characters, so a match points to a filter that accepts
  // any name.
  return matcher_->TestName(u":?<*>", copy_.get(), 0) == 0 ? 1 : 0;
}
