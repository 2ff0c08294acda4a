/*
 * Builds the log line with byte-level readers of its own. ReadU32 and ReadText put values together
 * from single bytes, so the record may lie at any alignment and the host's byte order does not
 * matter. FormatUserLogLine writes time, names, code and id first, then appends the task name and
 * the text with its line breaks replaced.
 */
#include "Platform/Siblings/Orlund/UserLogRecord.h"

#include <cstring>

#include "Platform/Win32/WideFormat.h"
#include "Platform/Win32/WideText.h"

namespace {

uint32_t ReadU32(const uint8_t* p) {
  // Each byte is widened to unsigned before its shift, because a plain byte promotes to int and a
  // shift by 24 could reach the sign bit. The bytes 3D 00 00 00 give 61, which TypeName shows as
  // Full.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// A wide text of at most chars characters at p (terminator optional).
std::u16string ReadText(const uint8_t* p, size_t chars) {
  std::u16string s;
  for (size_t i = 0; i < chars; ++i) {
    char16_t c = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    // A zero ends the text early; without one the loop stops at the field's end, for the task name
    // after 80 characters or 160 bytes.
    if (!c) break;
    s.push_back(c);
  }
  return s;
}

const char* LevelName(uint32_t level) {
  switch (level) {
    case 1: return "Information";
    case 3: return "Failure";
    default: return "Level?";
  }
}

const char* KindName(uint32_t kind) {
  switch (kind) {
    case 0: return "Begin";
    case 1: return "End";
    case 2: return "Other";
    default: return "Kind?";
  }
}

const char* TypeName(uint32_t type) {
  switch (type) {
    case 61: return "Full";
    case 62: return "Incremental";
    case 63: return "Differential";
    default: return "Type?";
  }
}

}  // namespace

std::string FormatUserLogLine(const uint8_t* record, const SYSTEMTIME& t) {
  using F = UserLogRecordField;
  // The descending indexes 3 to 0, 5 to 4 and 7 to 6 undo the little-endian storage of the id's
  // first three groups; from byte 8 on it is printed as stored.
  const uint8_t* id = record + F::kTaskId;
  std::string line = VqFormatNarrowString(
      "%04u-%02u-%02u %02u:%02u:%02u\t%s\t%s\t%s\tcode=0x%08X\t"
      "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}\t",
      t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, LevelName(ReadU32(record + F::kLevel)),
      KindName(ReadU32(record + F::kKind)), TypeName(ReadU32(record + F::kTypeCode)), ReadU32(record + F::kCode),
      id[3], id[2], id[1], id[0], id[5], id[4], id[7], id[6], id[8], id[9], id[10], id[11], id[12], id[13], id[14],
      id[15]);
  line += VqWideToUtf8(ReadText(record + F::kTaskName, F::kTaskNameChars));
  line += '\t';
  std::u16string text = ReadText(record + F::kText, F::kTextChars);
  std::u16string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r') continue;
    if (text[i] == u'\n') shown += u" | ";
    else shown += text[i];
  }
  line += VqWideToUtf8(shown);
  return line;
}
