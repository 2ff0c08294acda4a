// The parts of the e-mail report of a backup task.
//
// The report is built from eleven texts. Every part that ends a line ends
// with ".\r\n"; the status line has no ending of its own:
//   P0 task name line        "Task name:" name
//   P1 type line             "Type:" type text
//   P2 compression line      "Compression level:" level text
//   P3 start time line       "Started time:" time
//   P4 end time line         "End time:" time
//   P5 the composed text
//   P6 result line           "Backup Results:" result text
//   P7 what was backed up    "What to backup:" count and item name
//   P8 image lines           location, file names, size
//   P9 failure detail line   "Detailed information:" description
//   P10 status line          "Bakup Status:" Success, Completed with failed
//                            items or Failure
// The composed text is
//   P0 P1 P10 CRLF P7 P6 CRLF P8 P2 CRLF P3 P4 CRLF [P9 CRLF]
// followed by the two tail lines, each with CRLF.
//
// Every fixed word is looked up in section "EmailFormat" of the language
// file, with the English default of the key table below.
#pragma once

#include <cstdint>
#include <string>

#include "ExchangeBackup/VQError.h"
#include "Platform/Win32/WinTypes.h"

namespace vq {
namespace email {

// Local time as the report shows it: month/day/year hour:minutes:seconds on
// the 12-hour clock with AM or PM (12 for noon and midnight).
std::u16string FormatReportTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second);
// The size of an image set: bytes below 1024, else K, M, G or T with two
// decimals.
std::u16string FormatImageSize(uint64_t total, const std::u16string& bytesWord);
// A word of section "EmailFormat".
std::u16string Text(const char16_t* key, const char16_t* defaultText);
// The last line of the report: the product's web link, a setting of the
// product (environment variable VQ_PRODUCT_LINK), else the built-in link.
std::u16string ProductLink();

}  // namespace email
}  // namespace vq

template <class Body>
class CEmailInfoBaseT {
 public:
  enum PartIndex {
    kTaskName = 0,
    kType = 1,
    kCompression = 2,
    kStartTime = 3,
    kEndTime = 4,
    kComposed = 5,
    kResult = 6,
    kContent = 7,
    kImage = 8,
    kDetail = 9,
    kStatus = 10,
    kPartCount = 11,
  };

  virtual ~CEmailInfoBaseT() = default;

  const std::u16string& Part(int index) const { return parts_[index]; }

  // Empties every part, for the next task.
  void ClearParts() {
    for (std::u16string& p : parts_) p.clear();
  }

  void SetTaskName(const Body& body) {
    parts_[kTaskName] = vq::email::Text(u"VQ_BEF_TASK_NAME_PREFIX", u"Task name:") + body.TaskName() + u".\r\n";
  }

  void SetTaskType(const Body& body) {
    std::u16string type;
    const uint32_t origin = body.TaskOrigin();
    if (origin == 14) {
      switch (body.BackupType()) {
        case 0:
          type = vq::email::Text(u"VQ_LOCAL_EXCH_MAIL_BACKUP_FULL", u"Local Full Exchange Mail Backup Task");
          break;
        case 1:
          type =
              vq::email::Text(u"VQ_LOCAL_EXCH_MAIL_BACKUP_INCREMENT", u"Local Incremental Exchange Mail Backup Task");
          break;
        case 2:
          type =
              vq::email::Text(u"VQ_LOCAL_EXCH_MAIL_BACKUP_DIFFERENCE", u"Local Difference Exchange Mail Backup Task");
          break;
        default: break;
      }
    } else if (origin == 15) {
      type = vq::email::Text(u"VQ_PLAN_EXCH_MAIL_BACKUP_FULL", u"Local Full Exchange Mail Backup Plan");
    } else if (origin == 16) {
      type = vq::email::Text(u"VQ_PLAN_EXCH_MAIL_BACKUP_INCREMENT", u"Local Incremental Exchange Mail Backup Plan");
    } else if (origin == 17) {
      type = vq::email::Text(u"VQ_PLAN_EXCH_MAIL_BACKUP_DIFFERENCE", u"Local Difference Exchange Mail Backup Plan");
    } else {
      type = vq::email::Text(u"VQ_UNKNOWN_EXCH_MAIL_BACKUP_TYPE", u"Unknown Exchange Mail Backup Type");
    }
    parts_[kType] = vq::email::Text(u"VQ_BEF_BACKUP_TYPE_PREFIX", u"Type:") + type + u".\r\n";
  }

  void SetCompression(const Body& body) {
    const uint8_t level = body.Compression();
    std::u16string text;
    if (level == 0)
      text = vq::email::Text(u"VQ_BEF_NONE_COMPRESSION", u"None Compression");
    else if (level <= 3)
      text = vq::email::Text(u"VQ_BEF_NORMAL_COMPRESSION", u"Normal Compression");
    else if (level <= 6)
      text = vq::email::Text(u"VQ_BEF_MEDIUM_COMPRESSION", u"Medium Compression");
    else
      text = vq::email::Text(u"VQ_BEF_HIGH_COMPRESSION", u"High Compression");
    parts_[kCompression] = vq::email::Text(u"VQ_BEF_BACKUP_ZIP_LEVEL_PREFIX", u"Compression level:") + text + u".\r\n";
  }

  void SetStartTimeText(const std::u16string& time) {
    parts_[kStartTime] = vq::email::Text(u"VQ_BEF_BACKUP_START_TIME_PREFIX", u"Started time:") + time + u".\r\n";
  }

  void SetEndTimeText(const std::u16string& time) {
    parts_[kEndTime] = vq::email::Text(u"VQ_BEF_BACKUP_END_TIME_PREFIX", u"End time:") + time + u".\r\n";
  }

  void SetMailboxTotal(uint32_t count);
  void SetResultText(uint32_t result, uint32_t completed, const std::u16string& description);

  // The image lines: the location, then, when files are known, the names of
  // the last and (with more than one) the first file, and the total size.
  void SetImageLines(const std::u16string& imagePath, const std::u16string& lastName, const std::u16string& firstName,
                     size_t fileCount, uint64_t totalSize);

  // Builds P5 from the other parts (the tail lines are added by the caller).
  void Compose() {
    std::u16string& out = parts_[kComposed];
    out = parts_[kTaskName] + parts_[kType] + parts_[kStatus] + u"\r\n" + parts_[kContent] + parts_[kResult] + u"\r\n" +
          parts_[kImage] + parts_[kCompression] + u"\r\n" + parts_[kStartTime] + parts_[kEndTime] + u"\r\n";
    if (!parts_[kDetail].empty()) out += parts_[kDetail] + u"\r\n";
  }

 protected:
  std::u16string parts_[kPartCount];
};

template <class Body>
void CEmailInfoBaseT<Body>::SetMailboxTotal(uint32_t count) {
  const std::u16string item = count < 2 ? vq::email::Text(u"VQ_EXCH_MAIL_END_BACKUP_ITEM_NAME", u"Mailbox")
                                        : vq::email::Text(u"VQ_EXCH_MAIL_END_BACKUP_ITEM_NAME_COMPLEX", u"Mailboxes");
  std::u16string number;
  for (char c : std::to_string(static_cast<int32_t>(count))) number.push_back(static_cast<char16_t>(c));
  parts_[kContent] =
      vq::email::Text(u"VQ_BEF_BACKUP_CONTENT_PREFIX", u"What to backup:") + number + u" " + item + u".\r\n";
}

template <class Body>
void CEmailInfoBaseT<Body>::SetResultText(uint32_t result, uint32_t completed, const std::u16string& description) {
  const uint32_t kind = result & 0xFFFu;
  // Completed with failed items: the mailboxes completed are counted as for
  // a success, under a status of its own, with the description beneath.
  const bool withFailedItems = kind == vq::kErrCompletedWithFailures;
  parts_[kStatus] =
      vq::email::Text(u"VQ_INFO_DS_MAIL_KEY_STATUS", u"Bakup Status:") +
      (result == 0       ? vq::email::Text(u"VQ_INFO_DS_MAIL_STATUS_OK", u"Success")
       : withFailedItems ? vq::email::Text(u"VQ_INFO_DS_MAIL_STATUS_FAILED_ITEMS", u"Completed with failed items")
                         : vq::email::Text(u"VQ_INFO_DS_MAIL_STATUS_FAIL", u"Failure"));
  std::u16string text;
  parts_[kDetail].clear();
  if (result == 0 || withFailedItems) {
    std::u16string number;
    for (char c : std::to_string(static_cast<int32_t>(completed))) number.push_back(static_cast<char16_t>(c));
    text = number + u" " +
           (completed < 2
                ? vq::email::Text(u"VQ_EXCH_MAIL_BACKUP_RESULT_SUFIX1", u"mailbox was backed up successfully")
                : vq::email::Text(u"VQ_EXCH_MAIL_BACKUP_RESULT_SUFIX2", u"mailboxes were backed up successfully"));
  } else if (kind == 39) {
    text = vq::email::Text(u"VQ_BEF_BACKUP_RESULT_NO_MODIFY", u"No modification, no backup needed");
  } else {
    text = vq::email::Text(u"VQ_EXCH_MAIL_BACKUP_RESULT_FAIL_SUFIX", u"Failed to back up Exchange Mailbox");
  }
  if (result != 0 && kind != vq::kErrNoChange)
    parts_[kDetail] = vq::email::Text(u"VQ_BEF_ERR_DETAIL_INFO", u"Detailed information:") + description + u".\r\n";
  parts_[kResult] = vq::email::Text(u"VQ_BEF_BACKUP_RESULT_PREFIX", u"Backup Results:") + text + u".\r\n";
}

template <class Body>
void CEmailInfoBaseT<Body>::SetImageLines(const std::u16string& imagePath, const std::u16string& lastName,
                                          const std::u16string& firstName, size_t fileCount, uint64_t totalSize) {
  const size_t cut = imagePath.find_last_of(u"\\/");
  const std::u16string location = cut == std::u16string::npos ? imagePath : imagePath.substr(0, cut);
  std::u16string& out = parts_[kImage];
  out = vq::email::Text(u"VQ_BEF_IMG_PATH_PREFIX", u"Image saved location:") + location + u".\r\n";
  if (fileCount == 0) return;
  out += vq::email::Text(u"VQ_BEF_IMG_FILE_NAME_PREFIX", u"Image file name:") + lastName;
  if (fileCount > 1) out += u"~" + firstName;
  out += u".\r\n";
  out += vq::email::Text(u"VQ_BEF_IMG_FILE_SIZE_PREFIX", u"Image file size:") +
         vq::email::FormatImageSize(totalSize, vq::email::Text(u"VQ_BEF_SIZE_BYTES", u"Bytes")) + u".\r\n";
}
