#include "ExchangeBackup/ImageProc/Win32File.h"

#include <cstring>

#include "ExchangeBackup/ImageProc/ImageLog.h"
#include "ExchangeBackup/ImageProc/NetPath.h"
#include "ExchangeBackup/ImageProc/QfFile.h"
#include "Platform/Win32/FileApi.h"

using vq::ErrorCode;

namespace {

struct OpenMode {
  DWORD access;
  DWORD disposition;
  DWORD flags;
};

// Indexed by the mode given to Open. OPEN_ALWAYS does not truncate, so a shorter rewrite leaves
// the old tail in place until SetEnd cuts it. Mode 1 bypasses the system cache, so the caller must
// keep positions, lengths and buffer addresses sector aligned.
const OpenMode kModes[4] = {
    {GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL},
    {GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_FLAG_NO_BUFFERING},
    {GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL},
    {GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL},
};

// Windows reports a full disk with either of these two codes.
bool IsDiskFull(DWORD err) { return err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL; }

}  // namespace

CWin32File::~CWin32File() {
  // A failure cannot be reported from here; call Close first when its result matters.
  if (m_file != INVALID_HANDLE_VALUE) ::CloseHandle(m_file);
}

bool CWin32File::IsOpen() const { return m_file != INVALID_HANDLE_VALUE; }

ErrorCode CWin32File::Open(const char16_t* path, uint32_t mode) {
  ErrorCode rc = Close();
  if (rc != 0) return rc;
  if (path == nullptr || path[0] == 0 || mode > 3) {
    return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument));
  }
  const OpenMode& m = kModes[mode];
  HANDLE file = CreateFileWithNetCredentials(path, m.access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, m.disposition,
                                             m.flags, nullptr, false);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    return VQ_IMAGE_FAIL_SYSTEM(VQ_ERROR(vq::kModuleImage, vq::kErrFileOpen), err);
  }
  m_file = file;
  return 0;
}

ErrorCode CWin32File::CheckTransfer(const void* buffer, DWORD length) const {
  ErrorCode rc = 0;
  if (m_file == INVALID_HANDLE_VALUE) {
    rc = VQ_ERROR(vq::kModuleImage, vq::kErrGeneral);
  } else if (buffer == nullptr || length == 0) {
    rc = VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument);
  }
  return VQ_IMAGE_FAIL(rc);
}

ErrorCode CWin32File::Read(void* buffer, DWORD length, DWORD* read) {
  ErrorCode rc = CheckTransfer(buffer, length);
  if (rc != 0) return rc;
  // Each retry uses the same buffer and the full length. Reading at the end of the file is a
  // success with a count of 0, so the caller must look at the count; on failure it is not set.
  for (;;) {
    DWORD got = 0;
    if (::ReadFile(m_file, buffer, length, &got, nullptr)) {
      if (read != nullptr) *read = got;
      return 0;
    }
    DWORD err = GetLastError();
    rc = VQ_IMAGE_FAIL_SYSTEM(VQ_ERROR(vq::kModuleImage, vq::kErrFileRead), err);
    if (AskHostOnWriteError(&rc) != 0) return rc;
  }
}

ErrorCode CWin32File::Write(const void* buffer, DWORD length, DWORD* written) {
  ErrorCode rc = CheckTransfer(buffer, length);
  if (rc != 0) return rc;
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  DWORD done = 0;
  while (done < length) {
    DWORD now = 0;
    BOOL ok = ::WriteFile(m_file, bytes + done, length - done, &now, nullptr);
    // Counted before the result is tested, since a failing call may have written part. If 1024 of
    // 4096 bytes went out before the disk was full, the retry writes 3072 bytes from buffer offset
    // 1024.
    done += now;
    if (ok) continue;
    DWORD err = GetLastError();
    // Only a full disk is put to the host; other write errors end the call at once.
    if (!IsDiskFull(err)) {
      rc = VQ_IMAGE_FAIL_SYSTEM(VQ_ERROR(vq::kModuleImage, vq::kErrFileWrite), err);
      if (written != nullptr) *written = done;
      return rc;
    }
    rc = VQ_ERROR(vq::kModuleImage, vq::kErrDestinationFull);
    VQ_IMAGE_LOG(rc);
    if (AskHostOnWriteError(&rc) != 0) {
      if (written != nullptr) *written = done;  // what reached the file before the stop
      return rc;
    }
    // The user made room: the rest of the bytes follow those already written.
  }
  if (written != nullptr) *written = done;
  return 0;
}

DWORD CWin32File::AskHostOnWriteError(ErrorCode* code) {
  if (code == nullptr) return vq::kErrBadArgument;
  // With nobody to ask, the error itself is the answer. It is never 0 here, so the caller's loop
  // stops instead of retrying forever.
  if (m_callback == nullptr || m_context == nullptr) {
    if (*code == 0) *code = VQ_ERROR(vq::kModuleImage, vq::kErrGeneral);
    return *code;
  }
  BYTE payload[vq::kImageCallbackPayloadSize];  // zeroed for every question
  std::memset(payload, 0, sizeof(payload));
  DWORD answer;
  switch (vq::ErrorKind(*code)) {
    case vq::kErrDestinationFull: answer = m_callback(m_context, vq::kImageMsgDestinationFull, payload); break;
    case vq::kErrFileRead: answer = m_callback(m_context, vq::kImageMsgReadFailed, payload); break;
    // Other kinds have no message, and the 0 reads as a retry. Read and Write ask only about the
    // two kinds above.
    default: answer = 0; break;
  }
  // Any other non-zero answer also stops the caller, but leaves the original error in `*code`.
  if (vq::ErrorKind(answer) == vq::kErrCancelled || vq::ErrorKind(answer) == vq::kErrRefused) {
    *code = VQ_ERROR(vq::kModuleImage, vq::kErrRefused);
  }
  return answer;
}

ErrorCode CWin32File::Seek(DWORD offsetLow, LONG offsetHigh, DWORD method) {
  if (m_file == INVALID_HANDLE_VALUE) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrGeneral));
  LARGE_INTEGER distance;
  distance.QuadPart = vq::SeekOffsetOf(offsetLow, offsetHigh);
  // Methods other than 1 and 2 count from the beginning of the file.
  DWORD from = method == 1 ? FILE_CURRENT : method == 2 ? FILE_END : FILE_BEGIN;
  if (!::SetFilePointerEx(m_file, distance, nullptr, from)) {
    DWORD err = GetLastError();
    return VQ_IMAGE_FAIL_SYSTEM(VQ_ERROR(vq::kModuleImage, vq::kErrFileSeek), err);
  }
  return 0;
}

ErrorCode CWin32File::Flush() {
  if (m_file == INVALID_HANDLE_VALUE) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrGeneral));
  if (!::FlushFileBuffers(m_file)) {
    DWORD err = GetLastError();
    return VQ_IMAGE_FAIL_SYSTEM(VQ_ERROR(vq::kModuleImage, vq::kErrFileWrite), err);
  }
  return 0;
}

uint64_t CWin32File::GetSize() {
  if (m_file == INVALID_HANDLE_VALUE) {
    VQ_IMAGE_LOG(VQ_ERROR(vq::kModuleImage, vq::kErrGeneral));
    // All ones marks a failure, because 0 is the valid size of an empty file.
    return ~0ull;
  }
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(m_file, &size)) {
    DWORD err = GetLastError();
    VQ_IMAGE_FAIL_SYSTEM(VQ_ERROR(vq::kModuleImage, vq::kErrFileSeek), err);
    return ~0ull;
  }
  return static_cast<uint64_t>(size.QuadPart);
}

// Cuts or extends the file at the current position, so Seek comes first. Unlike Seek and Flush, it
// treats a missing file as success, and it does not log a failure.
ErrorCode CWin32File::SetEnd() {
  if (m_file == INVALID_HANDLE_VALUE) return 0;
  if (!::SetEndOfFile(m_file)) return VQ_ERROR(vq::kModuleImage, vq::kErrFileWrite);
  return 0;
}

ErrorCode CWin32File::Close() {
  if (m_file == INVALID_HANDLE_VALUE) return 0;
  if (!::CloseHandle(m_file)) {
    DWORD err = GetLastError();
    // The handle is kept, so IsOpen stays true and a later Close or the destructor tries again.
    return VQ_IMAGE_FAIL_SYSTEM(VQ_ERROR(vq::kModuleImage, vq::kErrFileClose), err);
  }
  m_file = INVALID_HANDLE_VALUE;
  return 0;
}
