#include "ExchangeBackup/EmailInfoHandlerEx.h"

#include <memory>
#include <new>

#include "ExchangeBackup/BackupCommonData.h"
#include "ExchangeBackup/BackupCommonHelper.h"
#include "ExchangeBackup/DiagLog.h"
#include "ExchangeBackup/ErrorDescriptionMaker.h"
#include "ExchangeBackup/LangText.h"
#include "ExchangeBackup/LeBytes.h"
#include "ExchangeBackup/Siblings/IDravix.h"
#include "ExchangeBackup/SingletonT.h"
#include "Platform/Win32/Clock.h"
#include "Platform/Win32/Environment.h"
#include "Platform/Win32/WideFormat.h"
#include "Platform/Win32/WideText.h"

namespace vq {
namespace email {

namespace {
const char16_t kBuiltInLink[] = u"https://www.quenfield.example/lumarin";
// Room for the failure text in SetResult; Describe yields at most 512 characters, so it fits
// whole.
constexpr size_t kDescriptionChars = 2048;
// The file path of an image-file record runs to the record's end.
constexpr size_t kImageFilePathChars = (kDravixImageFileRecordSize - kDravixImageFilePathOffset) / 2;
}  // namespace

std::u16string Text(const char16_t* key, const char16_t* defaultText) {
  return LangText(u"EmailFormat", key, defaultText);
}

// A variable that is set but empty counts as unset. TailText passes the result as a default only,
// so an entry in the language file wins over it.
std::u16string ProductLink() {
  std::u16string setting;
  if (VqGetEnvW(u"VQ_PRODUCT_LINK", &setting) && !setting.empty()) return setting;
  return kBuiltInLink;
}

std::u16string FormatReportTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
  // Hours 0 and 12 both show as 12, and 13 shows as 1; AM or PM is chosen from the 24-hour value.
  const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
  return VqFormatString(hour < 12 ? u"%d/%d/%04d %d:%02d:%02d AM" : u"%d/%d/%04d %d:%02d:%02d PM",
                        static_cast<int>(month), static_cast<int>(day), static_cast<int>(year), hour12,
                        static_cast<int>(minute), static_cast<int>(second));
}

// The unit is chosen from the exact byte count before rounding: 1536 gives "1.50K", while 1048575
// is still below the M limit and prints as "1024.00K".
std::u16string FormatImageSize(uint64_t total, const std::u16string& bytesWord) {
  const double t = static_cast<double>(total);
  if (total < 1024ull) return VqFormatString(u"%I64d %s", static_cast<long long>(total), bytesWord.c_str());
  if (total < 1048576ull) return VqFormatString(u"%0.2fK", t / 1024.0);
  if (total < (1ull << 30)) return VqFormatString(u"%0.2fM", t / 1048576.0);
  if (total < (1ull << 40)) return VqFormatString(u"%0.2fG", t / static_cast<double>(1ull << 30));
  return VqFormatString(u"%0.2fT", t / static_cast<double>(1ull << 40));
}

}  // namespace email
}  // namespace vq

namespace {

std::u16string LocalTimeText() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return vq::email::FormatReportTime(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
}

std::u16string FileNameOf(const std::u16string& path) {
  const size_t cut = path.find_last_of(u"\\/");
  return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

}  // namespace

// Must run before the setters of a new task: while finished_ is set, CopyText would go on
// delivering the previous task's text.
void CEmailInfoHandlerEx::BeginTask() {
  ClearParts();
  finished_ = 0;
}

void CEmailInfoHandlerEx::SetStartTime() { SetStartTimeText(LocalTimeText()); }

void CEmailInfoHandlerEx::SetEndTime() { SetEndTimeText(LocalTimeText()); }

void CEmailInfoHandlerEx::SetImageInfo(const CCommandBody& body) {
  SetImageInfoFrom(CSingletonT<CBackupCommonHelper>::Instance().GetDravixObject(),
                   CSingletonT<CBackupCommonData>::Instance().GetImagePath(), body);
}

void CEmailInfoHandlerEx::SetImageInfoFrom(IDravix* dravix, const char16_t* imagePath, const CCommandBody& body) {
  if (dravix == nullptr) {
    FrameLogError(u"GetDravixPtr is NULL");
    return;
  }
  const std::u16string path = imagePath == nullptr ? std::u16string() : std::u16string(imagePath);
  SetImageLines(path, std::u16string(), std::u16string(), 0, 0);
  uint32_t id[4];
  body.TaskId(id);
  DWORD count = 0;
  if (dravix->ListImageFiles(path.c_str(), id[0], id[1], id[2], id[3], nullptr, &count, 0) != 0 || count == 0) return;
  const size_t bytes = static_cast<size_t>(count) * kDravixImageFileRecordSize;
  std::unique_ptr<uint8_t[]> records(new (std::nothrow) uint8_t[bytes]);
  if (!records) return;
  DWORD filled = count;
  if (dravix->ListImageFiles(path.c_str(), id[0], id[1], id[2], id[3], records.get(), &filled, 0) != 0 || filled == 0)
    return;
  if (filled > count) filled = count;
  uint64_t total = 0;
  std::u16string first, last;
  for (DWORD i = 0; i < filled; ++i) {
    const uint8_t* record = records.get() + static_cast<size_t>(i) * kDravixImageFileRecordSize;
    total += vq::LoadU64(record, kDravixImageFileSizeOffset);
    char16_t name[vq::email::kImageFilePathChars + 1];
    vq::ReadFieldText(record, kDravixImageFilePathOffset, vq::email::kImageFilePathChars, name,
                      vq::email::kImageFilePathChars + 1);
    if (i == 0) first = FileNameOf(name);
    if (i + 1 == filled) last = FileNameOf(name);
  }
  SetImageLines(path, last, first, filled, total);
}

void CEmailInfoHandlerEx::SetResult(uint32_t result, uint32_t completed) {
  std::u16string description;
  // Success and "nothing changed" keep the description empty; SetResultText prints one only for
  // real failures.
  if (result != 0 && (result & 0xFFFu) != vq::kErrNoChange) {
    char16_t text[vq::email::kDescriptionChars];
    text[0] = 0;
    CErrorDescriptionMaker().Describe(text, vq::email::kDescriptionChars, result);
    description = text;
  }
  SetResultText(result, completed, description);
}

std::u16string CEmailInfoHandlerEx::TailText() const {
  return vq::email::Text(u"VQ_BEF_TAIL_CONTENT_1", u"Quenfield Lumarin") + u"\r\n" +
         vq::email::Text(u"VQ_BEF_TAIL_CONTENT_2", vq::email::ProductLink().c_str()) + u"\r\n";
}

size_t CEmailInfoHandlerEx::GetTextLength() const {
  // The finished text already ends with its tail lines.
  if (finished_ != 0) return parts_[kComposed].size();
  size_t n = 0;
  for (int index : {kTaskName, kType, kStatus, kContent, kResult, kImage, kCompression, kStartTime, kEndTime, kDetail})
    n += parts_[index].size();
  return n + 5 * 2 + TailText().size();
}

// A null buffer returns before composing, so such a call does not close the text to later setters.
void CEmailInfoHandlerEx::CopyText(char16_t* buffer, size_t capacity) {
  if (buffer == nullptr) return;
  if (finished_ == 0) {
    parts_[kComposed].clear();
    Compose();
    parts_[kComposed] += TailText();
    finished_ = 1;
  }
  VqWcsCopy(buffer, capacity, parts_[kComposed].c_str());
}
