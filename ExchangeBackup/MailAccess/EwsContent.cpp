#include "ExchangeBackup/MailAccess/EwsContent.h"

#include "ExchangeBackup/MailAccess/EwsFailLog.h"
#include "ExchangeBackup/MailAccess/MapiBufferImpl.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/LastError.h"

#include <cstdint>

namespace vq::mail {
namespace {

// The array's bytes, accessed; false (logged) when they cannot be reached.
bool Access(const char16_t* method, int line, SAFEARRAY* content, void** data, uint64_t* count) {
  if (content == nullptr || FAILED(SafeArrayAccessData(content, data))) {
    WriteFailStep(method, line, GetLastError());
    return false;
  }
  // The bounds are inclusive: 0 and 99 with one-byte elements give 100 bytes, and the starting
  // values 0 and -1 give 0, as an empty array does.
  LONG low = 0, high = -1;
  SafeArrayGetLBound(content, 1, &low);
  SafeArrayGetUBound(content, 1, &high);
  *count = static_cast<uint64_t>(high - low + 1) * SafeArrayGetElemsize(content);
  return true;
}

}  // namespace

int WriteContentToBuffer(const char16_t* method, int accessLine, SAFEARRAY* content, MapiBufferImpl* buffer) {
  void* data = nullptr;
  uint64_t count = 0;
  if (buffer == nullptr || !Access(method, accessLine, content, &data, &count)) return kContentNoSource;
  int result = kContentMissing;  // one write takes at most 4 GiB - 1: more is refused, never cut
  if (count <= UINT32_MAX) {
    result = buffer->SetSize(count);
    uint32_t written = 0;
    if (result == 0) result = buffer->WriteAt(0, data, static_cast<uint32_t>(count), &written);
  }
  SafeArrayUnaccessData(content);
  return result;
}

int WriteContentToFile(const char16_t* method, int openLine, int accessLine, SAFEARRAY* content, const char16_t* path) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE || file == nullptr) {
    WriteFailStep(method, openLine, static_cast<uint32_t>(kContentNoFile));
    return kContentNoFile;
  }
  void* data = nullptr;
  uint64_t count = 0;
  if (!Access(method, accessLine, content, &data, &count)) {
    CloseHandle(file);
    return kContentUnreachable;
  }
  DWORD written = 0;
  // One write takes at most 4 GiB - 1: more is refused, never cut.
  const BOOL wrote = count <= UINT32_MAX && WriteFile(file, data, static_cast<DWORD>(count), &written, nullptr);
  SafeArrayUnaccessData(content);
  // An existing longer file keeps no bytes of its old content.
  const BOOL cut = wrote ? SetEndOfFile(file) : FALSE;
  CloseHandle(file);
  return wrote && cut && written == count ? kContentWritten : kContentNotWritten;
}

}  // namespace vq::mail
