#include "ExchangeBackup/NodeReport.h"

#include <string>

#include "ExchangeBackup/BackupCommonData.h"
#include "ExchangeBackup/BackupStatInfo.h"
#include "ExchangeBackup/BackupStepReporter.h"
#include "ExchangeBackup/DiagLog.h"
#include "ExchangeBackup/LangText.h"
#include "ExchangeBackup/SingletonT.h"
#include "ExchangeBackup/UserLogPtr.h"
#include "ExchangeBackup/UserLogWriter.h"

namespace {

constexpr size_t kLineChars = 1024;
constexpr uint32_t kStepLevel = 2;

const char16_t kMailboxKey[] = u"LOG_DES_NOT_BACKUP_MAILBOX";
const char16_t kMailboxText[] = u"Failed to backup Mailbox:%s.";
const char16_t kFolderKey[] = u"LOG_DES_NOT_BACKUP_FOLDER";
const char16_t kFolderText[] = u"Failed to backup Folder:%s.";
const char16_t kMessageKey[] = u"LOG_DES_NOT_BACKUP_MAIL";
const char16_t kMessageText[] = u"Failed to backup Mail:%s.";
const char16_t kSelectionKey[] = u"LOG_DES_SELECTION_MATCHES_NOTHING";
const char16_t kSelectionText[] = u"Nothing on the server matches the selection %s.";
const char16_t kReasonKey[] = u"LOG_DES_NOT_BACKUP_MAILBOX_REASON";
const char16_t kReasonText[] =
    u"Please change the display name of the mailbox:%s because a mailbox with the same display name has existed.";

// The lines of the items passed over, by CNodeReport::SkipKind.
struct LineText {
  const char16_t* key;
  const char16_t* text;
};
const LineText kSkippedLines[] = {
    {u"LOG_DES_SKIPPED_MAILBOX",
     u"Mailbox not backed up:%s, not a user mailbox (a shared, room, equipment, linked or system mailbox)."},
    {u"LOG_DES_SKIPPED_DATABASE", u"Database not backed up:%s."},
    {u"LOG_DES_SKIPPED_STORAGE_GROUP", u"Storage group not backed up:%s."},
};

size_t Length(const char16_t* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

std::u16string Format(const char16_t* key, const char16_t* defaultText, const char16_t* name) {
  return LangFormat(u"Exchange", key, defaultText, name);
}

}  // namespace

void CNodeReport::Report(ItemKind kind, const char16_t* name, vq::ErrorCode code) {
  // A failed item counts even when its line cannot be written: the task's
  // outcome still says that items failed.
  if (kind != kSelection) CSingletonT<CBackupStatInfo>::Instance().AddFailedItem();
  if (name == nullptr) return;
  CBackupCommonData& data = CSingletonT<CBackupCommonData>::Instance();
  CBackupStepReporter* reporter = data.GetStepReporter();
  if (reporter == nullptr) return;
  const char16_t* key = kMailboxKey;
  const char16_t* text = kMailboxText;
  if (kind == kFolder) {
    key = kFolderKey;
    text = kFolderText;
  } else if (kind == kMessage) {
    key = kMessageKey;
    text = kMessageText;
  } else if (kind == kSelection) {
    key = kSelectionKey;
    text = kSelectionText;
  }
  size_t room = kLineChars - Length(text);
  if (kind == kDuplicateMailbox) room -= Length(kReasonText);
  if (Length(name) >= room) return;
  const std::u16string first = Format(key, text, name);
  std::u16string line = first;
  if (kind == kDuplicateMailbox) line += Format(kReasonKey, kReasonText, name);
  if (UserLogWriter* log = CSingletonT<CUserLogPtr>::Instance().GetWriter()) log->WriteFailure(code, line.c_str());
  if (data.GetOptions().ReportSteps()) reporter->SendStep(first.c_str(), kStepLevel);
}

void CNodeReport::Skipped(SkipKind kind, const char16_t* name) {
  if (name == nullptr || *name == 0) return;
  const LineText& skipped = kSkippedLines[kind <= kSkippedStorageGroup ? kind : kSkippedMailbox];
  if (Length(name) >= kLineChars - Length(skipped.text)) return;
  const std::u16string line = Format(skipped.key, skipped.text, name);
  // The frame's line shape ends with its own full stop.
  FrameLogInfo(line.substr(0, line.size() - (line.back() == u'.' ? 1 : 0)).c_str());
  if (UserLogWriter* log = CSingletonT<CUserLogPtr>::Instance().GetWriter()) log->WriteNote(line.c_str());
}

void CStepInfoWriter::Write(uint32_t level, const char16_t* name) {
  if (name == nullptr) return;
  CBackupCommonData& data = CSingletonT<CBackupCommonData>::Instance();
  CBackupStepReporter* reporter = data.GetStepReporter();
  if (reporter == nullptr || !data.GetOptions().ReportSteps()) return;
  std::u16string text;
  // Any other level returns from the switch, so no empty step text is sent.
  switch (level) {
    case kStorageGroup: text = Format(u"STEP_DES_VQ_BACKUP_SG", u"Backuping Storage Group: %s...", name); break;
    case kMailStore: text = Format(u"STEP_DES_VQ_BACKUP_MAIL_STORE", u"Backuping Mail Store: %s...", name); break;
    case kMailbox: text = Format(u"STEP_DES_VQ_BACKUP_MAILBOX", u"Backuping Mailbox: %s...", name); break;
    default: return;
  }
  reporter->SendStep(text.c_str(), kStepLevel);
}
