#include "ExchangeBackup/ReaderBuffer.h"

#include <new>

#include "ExchangeBackup/TempFileHelper.h"

int CReaderBuffer::Init() {
  if (ready_ != 0) return 1;
  if (record_ == nullptr) {
    record_ = new (std::nothrow) uint8_t[kRecordBufferSize];
    if (record_ == nullptr) return 0;
  }
  if (path_ == nullptr) {
    path_ = new (std::nothrow) char16_t[kPathChars];
    if (path_ == nullptr) return 0;
    path_[0] = 0;
  }
  CTempFileHelper helper;
  if (helper.BuildTempFilePath(path_, kPathChars, 0) == 0 && helper.BuildTempFilePath(path_, kPathChars, 1) == 0)
    return 0;
  ready_ = 1;
  return 1;
}

void CReaderBuffer::Release() {
  delete[] record_;
  record_ = nullptr;
  delete[] path_;
  path_ = nullptr;
  ready_ = 0;
}
