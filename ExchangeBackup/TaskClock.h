// Millisecond tick count used for the task's elapsed time; it goes through
// the process clock, which tests can replace.
#pragma once

#include <cstdint>

#include "Platform/Win32/Clock.h"

inline uint32_t TaskTickCount() { return static_cast<uint32_t>(GetTickCount()); }
