// The buffers of the node walk's readers, built once per operation object:
// an 8 MB record buffer into which folder and message records are
// serialised, and a 64 KB text buffer holding the path of the message
// reader's temporary file.
#pragma once

#include <cstddef>
#include <cstdint>

class CReaderBuffer {
 public:
  static constexpr size_t kRecordBufferSize = 0x800000;
  static constexpr size_t kPathBufferBytes = 0x10000;
  static constexpr size_t kPathChars = kPathBufferBytes / 2;

  CReaderBuffer() = default;
  ~CReaderBuffer() { Release(); }
  CReaderBuffer(const CReaderBuffer&) = delete;
  CReaderBuffer& operator=(const CReaderBuffer&) = delete;

  // Allocates what is missing and computes the temporary path (the
  // temporary folder, else the fallback root); 1 when ready, else 0.
  int Init();
  void Release();
  bool IsReady() const { return ready_ != 0; }

  uint8_t* GetRecordBuffer() const { return record_; }
  size_t GetRecordBufferSize() const { return record_ != nullptr ? kRecordBufferSize : 0; }
  const char16_t* GetTempPath() const { return path_; }
  size_t GetTempPathCapacity() const { return path_ != nullptr ? kPathChars : 0; }

 private:
  uint8_t* record_ = nullptr;
  char16_t* path_ = nullptr;
  uint32_t ready_ = 0;
};
