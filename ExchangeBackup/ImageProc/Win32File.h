// A plain Win32 file under CCommonFile, with the host's questions when the
// destination is full or a read fails.
//
// Open modes (always shared for reading and writing with other openers):
//   0 read,        open existing, normal attributes
//   1 read/write,  open or create (content kept), unbuffered (whole sectors)
//   2 read/write,  open existing, normal attributes
//   3 read/write,  open or create, normal attributes
#pragma once

#include <cstdint>

#include "ExchangeBackup/ImageProc/ImageCallback.h"
#include "ExchangeBackup/VQError.h"
#include "Platform/Win32/WinTypes.h"

class CWin32File {
 public:
  CWin32File(PFN_IMAGE_CALLBACK callback, void* context) : m_callback(callback), m_context(context) {}
  virtual ~CWin32File();
  CWin32File(const CWin32File&) = delete;
  CWin32File& operator=(const CWin32File&) = delete;

  vq::ErrorCode Open(const char16_t* path, uint32_t mode);
  vq::ErrorCode Read(void* buffer, DWORD length, DWORD* read);
  // Writes all the bytes: after a full disk and the user's retry, the rest is
  // written (not the bytes already in the file again). On failure `*written`
  // tells how many bytes reached the file.
  vq::ErrorCode Write(const void* buffer, DWORD length, DWORD* written);
  vq::ErrorCode Seek(DWORD offsetLow, LONG offsetHigh, DWORD method);
  vq::ErrorCode Flush();
  vq::ErrorCode Close();
  uint64_t GetSize();
  vq::ErrorCode SetEnd();

  // Asks the host about `*code` (kind 0xB: message 6; kind 0x106: message 3).
  // 0 = retry; otherwise stop, with `*code` turned into kind 41 when the user
  // cancelled (an answer of kind 26 or 41).
  DWORD AskHostOnWriteError(vq::ErrorCode* code);

  bool IsOpen() const;

 private:
  // Kind 5 without an open file, kind 9 for a null buffer or a length of 0
  // (both logged); 0 when a read or write may go ahead.
  vq::ErrorCode CheckTransfer(const void* buffer, DWORD length) const;

  HANDLE m_file = INVALID_HANDLE_VALUE;
  PFN_IMAGE_CALLBACK m_callback;
  void* m_context;
};
