#include "ExchangeBackup/TaskTexts.h"

#include <string>

#include "ExchangeBackup/CommandBlock.h"
#include "ExchangeBackup/LangText.h"
#include "Platform/Win32/WideFormat.h"
#include "Platform/Win32/WideText.h"

namespace {

void Put(const std::u16string& text, char16_t* buffer, size_t size) {
  if (buffer != nullptr && size > 0) VqWcsCopy(buffer, size, text.c_str());
}

// CCommandBody takes a mutable pointer, hence the cast; the helpers here use it only to read
// fields.
CCommandBody Body(const uint8_t* body) { return CCommandBody(const_cast<uint8_t*>(body)); }

std::u16string Type(const uint8_t* body) {
  switch (Body(body).BackupType()) {
    case 0: return LangText(u"Exchange", u"LOG_DES_VQ_EXCHANGE_MAIL_BACKUP_FULL", u"Exchange Mail Full Backup");
    case 1: return LangText(u"Exchange", u"LOG_DES_VQ_EXCHANGE_MAIL_BACKUP_INC", u"Exchange Mail Incremental Backup");
    case 2: return LangText(u"Exchange", u"LOG_DES_VQ_EXCHANGE_MAIL_BACKUP_DIF", u"Exchange Mail Differential Backup");
    default:
      return LangText(u"Exchange", u"LOG_DES_VQ_EXCHANGE_MAIL_UNKNOWN_BACKUP_TYPE",
                      u"Unknown Exchange Mail Backup Type");
  }
}

std::u16string Compression(const uint8_t* body) {
  // The tests run upwards, so each needs only its upper bound: 1 to 3 is Normal, 4 to 6 Medium,
  // and 7 or more High. Level 5, for example, fails the first two tests and stops at the third.
  uint8_t level = Body(body).Compression();
  if (level == 0) return LangText(u"Common", u"LOG_DES_VQ_BACKUP_NONE_COMPRESSION", u"None");
  if (level <= 3) return LangText(u"Common", u"LOG_DES_VQ_BACKUP_NORMAL_COMPRESSION", u"Normal");
  if (level <= 6) return LangText(u"Common", u"LOG_DES_VQ_BACKUP_MEDIUM_COMPRESSION", u"Medium");
  return LangText(u"Common", u"LOG_DES_VQ_BACKUP_HIGH_COMPRESSION", u"High");
}

std::u16string Encryption(const uint8_t* body) {
  // Encryption is judged only by whether a password is present in the body.
  if (!Body(body).Password().empty())
    return LangText(u"Common", u"LOG_DES_VQ_BACKUP_ENCRYPT", u"The image is encrypted.");
  return LangText(u"Common", u"LOG_DES_VQ_BACKUP_NO_ENCRYPT", u"The image is not encrypted.");
}

}  // namespace

void TypeText(const uint8_t* body, char16_t* buffer, size_t size) {
  if (body != nullptr) Put(Type(body), buffer, size);
}

void CompressionText(const uint8_t* body, char16_t* buffer, size_t size) {
  if (body != nullptr) Put(Compression(body), buffer, size);
}

void EncryptionText(const uint8_t* body, char16_t* buffer, size_t size) {
  if (body != nullptr) Put(Encryption(body), buffer, size);
}

void BuildTaskHeader(const uint8_t* body, char16_t* buffer, size_t size) {
  if (body == nullptr || buffer == nullptr || size == 0) return;
  std::u16string name = Body(body).TaskName();
  if (name.empty()) name = Body(body).AltTaskName();
  std::u16string lines[4] = {
      LangFormat(u"Common", u"STEP_DES_VQ_BACKUP_TASK_NAME", u"Task name: %s", name.c_str()),
      LangFormat(u"Common", u"LOG_DES_VQ_BACKUP_START_TYPE", u"Backup task type: %s", Type(body).c_str()),
      LangFormat(u"Common", u"LOG_DES_VQ_BACKUP_COMPRESS_LEVEL", u"Compress level: %s", Compression(body).c_str()),
      Encryption(body),
  };
  // The header goes in whole or not at all: three line breaks and the
  // terminator must fit beside the lines.
  size_t total = 3;
  // Lines of 20, 30, 22 and 23 characters give 95 + 3 = 98. A buffer of 98 is refused because the
  // terminator needs one more place; 99 is enough.
  for (const std::u16string& line : lines) total += line.size();
  if (total >= size) return;
  VqFormat(buffer, size, u"%s\n%s\n%s\n%s", lines[0].c_str(), lines[1].c_str(), lines[2].c_str(), lines[3].c_str());
}

void BuildBeginText(const uint8_t* body, char16_t* buffer, size_t size, const char16_t* header) {
  if (buffer == nullptr || size == 0) return;
  std::u16string begin = LangText(u"Exchange", u"LOG_DES_VQ_BACKUP_BEGIN", u"Exchange Server backup started.");
  VqFormat(buffer, size, u"%s\n%s", begin.c_str(), header != nullptr ? header : u"");
  (void)body;
}

int FolderOfPath(const char16_t* path, char16_t* buffer, size_t size) {
  if (path == nullptr || path[0] == 0 || buffer == nullptr || size == 0) return 0;
  size_t length = VqWcsLen(path);
  char16_t last = path[length - 1];
  if (last == u'\\' || last == u'/') {
    if (length >= size) return 0;
    VqWcsCopy(buffer, size, path);
    return 1;
  }
  size_t cut = length;
  while (cut > 0 && path[cut - 1] != u'\\' && path[cut - 1] != u'/') --cut;
  if (cut == 0) return 0;
  size_t folder = cut - 1;      // without the separator
  if (folder == 0) folder = 1;  // a file at the root: the root itself
  if (folder >= size) return 0;
  VqWcsCopyN(buffer, size, path, folder);
  return 1;
}
