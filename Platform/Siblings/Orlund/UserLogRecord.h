// The user-log record (2320 bytes, little-endian) and its readable line.
//
//   offset size  field
//   0      4     line level: 1 information, 3 failure
//   4      4     line kind: 0 begin, 1 end, 2 other
//   8      4     error code of the line, 0 for none
//   12     4     command code of the task
//   16     4     task type code: 61 full, 62 incremental, 63 differential
//   20     76    0
//   96     16    task id
//   112    160   task name, 80 wide characters
//   272    2048  line text, 1024 wide characters
//
// The line: <time> TAB <level> TAB <kind> TAB <type> TAB code=0x<code> TAB
// {<task id>} TAB <task name> TAB <text>, the text's own line breaks shown
// as " | ".
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Win32/Clock.h"

struct UserLogRecordField {
  enum : size_t {
    kLevel = 0,
    kKind = 4,
    kCode = 8,
    kCommand = 12,
    kTypeCode = 16,
    kTaskId = 96,
    kTaskName = 112,
    kTaskNameChars = 80,
    kText = 272,
    kTextChars = 1024,
    kSize = 2320,
  };
};

// The readable line of a record (without line break), stamped with time.
std::string FormatUserLogLine(const uint8_t* record, const SYSTEMTIME& time);
