/*
 * Writes a local file from its start in one session, under an optional byte limit that plays the
 * disc's size. Open fixes the limit and resets the count, Write checks each block against both,
 * and Close ends the session. The handle doubles as the open state, so Write without Open fails
 * and a second Close does nothing.
 */
#include "Platform/Siblings/Vessok/VessokFile.h"

#include <cstdlib>

#include "Platform/Win32/Environment.h"
#include "Platform/Win32/FileApi.h"

CVessokFile::CVessokFile() : m_file(INVALID_HANDLE_VALUE) {}

CVessokFile::~CVessokFile() { Close(); }

vq::ErrorCode CVessokFile::Open(const char16_t* path, DWORD flags) {
  (void)flags;
  if (path == nullptr || path[0] == 0) return VQ_ERROR(kModuleId, vq::kErrBadArgument);
  // Ends a session still running, whose handle would otherwise be lost.
  Close();
  std::string capacity;
  m_capacity = VqGetEnv("VQ_VESSOK_CAPACITY", &capacity) ? std::strtoull(capacity.c_str(), nullptr, 10) : 0;
  m_written = 0;
  m_file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return m_file == INVALID_HANDLE_VALUE ? VQ_ERROR(kModuleId, 0x105) : 0;
}

vq::ErrorCode CVessokFile::Close() {
  if (m_file == INVALID_HANDLE_VALUE) return 0;
  BOOL ok = CloseHandle(m_file);
  m_file = INVALID_HANDLE_VALUE;
  return ok ? 0 : VQ_ERROR(kModuleId, 0x440);
}

vq::ErrorCode CVessokFile::Write(const void* data, DWORD size, DWORD* written) {
  if (written != nullptr) *written = 0;
  if (data == nullptr || size == 0) return VQ_ERROR(kModuleId, vq::kErrBadArgument);
  if (m_file == INVALID_HANDLE_VALUE) return VQ_ERROR(kModuleId, vq::kErrGeneral);
  // With a capacity of 1000 and 900 written, 100 bytes still pass and 101 are refused.
  if (m_capacity != 0 && m_written + size > m_capacity) return VQ_ERROR(kModuleId, vq::kErrDestinationFull);
  DWORD n = 0;
  if (!WriteFile(m_file, data, size, &n, nullptr)) return VQ_ERROR(kModuleId, 0x107);
  m_written += n;
  if (written != nullptr) *written = n;
  return 0;
}
