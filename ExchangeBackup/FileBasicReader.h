// The plain file reader of the backup reader, over the platform's file
// calls. It borrows the record buffer of CReaderBuffer and removes the
// message reader's temporary file when the reader is released.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/Win32/WinTypes.h"

class CFileBasicReader {
 public:
  CFileBasicReader() = default;
  ~CFileBasicReader() { CloseHandle(); }
  CFileBasicReader(const CFileBasicReader&) = delete;
  CFileBasicReader& operator=(const CFileBasicReader&) = delete;

  // Borrows the record buffer (building the reader buffer's singleton when
  // needed); 1 when a buffer was borrowed, else 0.
  int Init();
  // Forgets the buffer and deletes the temporary file, when a temporary path
  // is known (a missing file is no error).
  void Close();

  // Offered; the backup task does not use them.
  int Open(const char16_t* name);
  int OpenPlain(const char16_t* name);
  // Reads up to the buffer's size; the buffer, or null at a failure.
  const uint8_t* Read(uint32_t* count);
  int GetSize(uint64_t* size) const;
  void CloseHandle();
  static int Delete(const char16_t* name);

  size_t GetBufferSize() const { return size_; }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
  uint32_t size_ = 0;
  uint8_t* buffer_ = nullptr;
};
