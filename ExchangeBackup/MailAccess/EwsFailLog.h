// The failed-step line of the EWS and .NET classes of the mail layer:
// "Fail at %s(%d), err = 0x%I64x.\r\n" with the class-qualified method name,
// the source line and the failing call's result. A 32-bit result is widened
// without sign, so 0x80004005 prints as 80004005 and -1 as ffffffff.
#pragma once

#include <cstdint>

void WriteFailStep(const char16_t* method, int line, uint32_t value);
