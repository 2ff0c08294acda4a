/*
 * Reads a file piece by piece into a buffer borrowed from CReaderBuffer. Init must succeed before
 * Read can return data, and a file must be open. The buffer is never freed here, and each Read
 * overwrites what the previous one returned.
 */
#include "ExchangeBackup/FileBasicReader.h"

#include "ExchangeBackup/ReaderBuffer.h"
#include "ExchangeBackup/SingletonT.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/LastError.h"

int CFileBasicReader::Init() {
  CReaderBuffer& buffers = CSingletonT<CReaderBuffer>::Instance();
  buffer_ = buffers.GetRecordBuffer();
  if (buffer_ == nullptr) return 0;
  size_ = static_cast<uint32_t>(buffers.GetRecordBufferSize());
  return 1;
}

// Works on the buffer and the temporary file only; an open file_ stays open until CloseHandle or
// the destructor.
void CFileBasicReader::Close() {
  buffer_ = nullptr;
  size_ = 0;
  const char16_t* path = CSingletonT<CReaderBuffer>::Instance().GetTempPath();
  if (path != nullptr && path[0] != 0) Delete(path);
}

int CFileBasicReader::Open(const char16_t* name) {
  // Reads always go through the system's cache here; the plain open serves.
  return OpenPlain(name);
}

int CFileBasicReader::OpenPlain(const char16_t* name) {
  if (name == nullptr) return 0;
  // Drops a file opened earlier, so reopening does not leak its handle.
  CloseHandle();
  file_ = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return file_ != INVALID_HANDLE_VALUE ? 1 : 0;
}

// At the end of the file the call succeeds with *count 0 and a non-null pointer, so a loop must
// stop on the count; null means failure and leaves *count alone.
const uint8_t* CFileBasicReader::Read(uint32_t* count) {
  if (count == nullptr || file_ == INVALID_HANDLE_VALUE || buffer_ == nullptr) return nullptr;
  DWORD n = 0;
  if (!ReadFile(file_, buffer_, size_, &n, nullptr)) return nullptr;
  *count = n;
  return buffer_;
}

int CFileBasicReader::GetSize(uint64_t* size) const {
  LARGE_INTEGER length;
  if (size == nullptr || file_ == INVALID_HANDLE_VALUE || !GetFileSizeEx(file_, &length)) return 0;
  *size = static_cast<uint64_t>(length.QuadPart);
  return 1;
}

void CFileBasicReader::CloseHandle() {
  if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
}

int CFileBasicReader::Delete(const char16_t* name) {
  if (name == nullptr || name[0] == 0) return 0;
  // A file that is already gone counts as deleted, so deleting twice gives 1 both times.
  if (DeleteFileW(name) || GetLastError() == ERROR_FILE_NOT_FOUND) return 1;
  return 0;
}
