#include "tests/flow/FakeDravix.h"

#include <cstring>

#include "ExchangeBackup/LeBytes.h"
#include "Platform/Win32/WideText.h"

namespace {
// A null argument shows up as the word "null", which keeps it distinct from an empty text in the
// journal.
std::string U8(const char16_t* text) { return text == nullptr ? "null" : VqWideToUtf8(text); }

void Fill(const std::u16string& path, char16_t* out, DWORD size) {
  if (out != nullptr && size > 0) VqWcsCopy(out, size, path.c_str());
}
}  // namespace

vq::ErrorCode FakeDravix::SetupTask(const char16_t* imagePath, const BYTE*, BYTE checkImage, BYTE backupType) {
  calls.push_back("SetupTask " + U8(imagePath) + " " + std::to_string(backupType) + " " + std::to_string(checkImage));
  return setupResult;
}

vq::ErrorCode FakeDravix::SetIncrementalBase(const char16_t* basePath, const char16_t* password, DWORD bytes, DWORD) {
  calls.push_back("Inc " + U8(basePath) + " " + U8(password) + " " + std::to_string(bytes));
  return baseResult;
}

vq::ErrorCode FakeDravix::SetDifferentialBase(const char16_t* basePath, const char16_t* password, DWORD bytes, DWORD) {
  calls.push_back("Diff " + U8(basePath) + " " + U8(password) + " " + std::to_string(bytes));
  return baseResult;
}

vq::ErrorCode FakeDravix::ResolveImagePath(const char16_t* imagePath, DWORD, DWORD, DWORD, DWORD, char16_t* out,
                                           DWORD size) {
  calls.push_back("Resolve " + U8(imagePath));
  // A failing lookup hands over an empty path, so the caller's buffer does not keep an older one.
  Fill(resolveResult == 0 ? resolved : std::u16string(), out, size);
  return resolveResult;
}

vq::ErrorCode FakeDravix::ResolveImagePathForMedia(const char16_t* imagePath, DWORD, DWORD, DWORD, DWORD, char16_t* out,
                                                   DWORD size) {
  calls.push_back("ResolveMedia " + U8(imagePath));
  Fill(mediaResult == 0 ? resolved : std::u16string(), out, size);
  return mediaResult;
}

vq::ErrorCode FakeDravix::ListImageFiles(const char16_t* imagePath, DWORD, DWORD, DWORD, DWORD, BYTE* records,
                                         DWORD* count, DWORD) {
  calls.push_back(std::string("List ") + U8(imagePath) + (records == nullptr ? " count" : " records"));
  if (listResult != 0) return listResult;
  // A null record buffer asks for the count. If files is empty, fileCount is reported, yet a
  // following record pass delivers none and sets the count to 0.
  if (records == nullptr) {
    *count = files.empty() ? fileCount : static_cast<DWORD>(files.size());
    return 0;
  }
  DWORD n = 0;
  for (const auto& file : files) {
    // On entry the count is the room in the caller's buffer: with three files and room for two,
    // two records are written and the count becomes 2.
    if (n >= *count) break;
    BYTE* record = records + n * kDravixImageFileRecordSize;
    std::memset(record, 0, kDravixImageFileRecordSize);
    vq::StoreU64(record, kDravixImageFileSizeOffset, file.second);
    vq::WriteFieldText(record, kDravixImageFilePathOffset, 272, file.first.c_str());
    ++n;
  }
  *count = n;
  return 0;
}
