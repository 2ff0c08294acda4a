// The readable line of a user-log record (ExchangeBackup/UserLogRecord.h
// gives the record's layout):
//   <time> TAB <level> TAB <kind> TAB <type> TAB code=0x<code> TAB
//   {<task id>} TAB <task name> TAB <text>
// the text's own line breaks shown as " | ".
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Win32/Clock.h"

// The readable line of a record (without line break), stamped with time.
std::string FormatUserLogLine(const uint8_t* record, const SYSTEMTIME& time);
