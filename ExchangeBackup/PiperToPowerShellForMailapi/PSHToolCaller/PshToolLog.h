// Diagnostic lines of the tool channel: level 1, module 100, in the shape
// "<text>: File = <source>,Line = <line>,Error = 0x<code>(0x<kind>).\n".
#pragma once

#include "Platform/Win32/WinTypes.h"

void PshToolLog(const char* file, long line, DWORD code, const char16_t* format, ...);

#define PSHTOOL_LOG(code, ...) PshToolLog(__FILE__, __LINE__, (code), __VA_ARGS__)
