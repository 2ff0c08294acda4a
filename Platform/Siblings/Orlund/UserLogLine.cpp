#include "Platform/Siblings/Orlund/UserLogLine.h"

#include "ExchangeBackup/LeBytes.h"
#include "ExchangeBackup/UserLogRecord.h"
#include "Platform/Win32/WideFormat.h"
#include "Platform/Win32/WideText.h"

namespace {

const char* LevelName(uint32_t level) {
  switch (level) {
    case CUserLogRecord::kLevelInfo: return "Information";
    case CUserLogRecord::kLevelFailure: return "Failure";
    // An unknown value still yields a word, so the columns after it keep their places.
    default: return "Level?";
  }
}

const char* KindName(uint32_t kind) {
  switch (kind) {
    case CUserLogRecord::kKindBegin: return "Begin";
    case CUserLogRecord::kKindEnd: return "End";
    case CUserLogRecord::kKindOther: return "Other";
    default: return "Kind?";
  }
}

const char* TypeName(uint32_t type) {
  switch (type) {
    case CUserLogRecord::kTypeFull: return "Full";
    case CUserLogRecord::kTypeIncremental: return "Incremental";
    case CUserLogRecord::kTypeDifferential: return "Differential";
    default: return "Type?";
  }
}

}  // namespace

std::string FormatUserLogLine(const uint8_t* record, const SYSTEMTIME& t) {
  using F = CUserLogRecord;
  const uint8_t* id = record + F::kTaskId;
  std::string line = VqFormatNarrowString(
      "%04u-%02u-%02u %02u:%02u:%02u\t%s\t%s\t%s\tcode=0x%08X\t"
      "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}\t",
      t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, LevelName(vq::LoadU32(record, F::kLevel)),
      KindName(vq::LoadU32(record, F::kKind)), TypeName(vq::LoadU32(record, F::kTypeCode)),
      vq::LoadU32(record, F::kCode), id[3], id[2], id[1], id[0], id[5], id[4], id[7], id[6], id[8], id[9], id[10],
      id[11], id[12], id[13], id[14], id[15]);
  line += VqWideToUtf8(vq::LoadFieldText(record, F::kTaskName, F::kTaskNameChars));
  line += '\t';
  std::u16string text = vq::LoadFieldText(record, F::kText, F::kTextChars);
  std::u16string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r') continue;
    if (text[i] == u'\n')
      shown += u" | ";
    else
      shown += text[i];
  }
  line += VqWideToUtf8(shown);
  return line;
}
