// Win32 error numbers and constants of the pipe, process and thread calls.
#pragma once

#include "Platform/Win32/WinTypes.h"

#ifndef ERROR_BROKEN_PIPE
// Each number is guarded by #ifndef, so a definition from a header included earlier stays in
// force.
#define ERROR_BROKEN_PIPE 109u
#endif
#ifndef ERROR_BAD_PIPE
#define ERROR_BAD_PIPE 230u
#endif
#ifndef ERROR_PIPE_BUSY
#define ERROR_PIPE_BUSY 231u
#endif
#ifndef ERROR_NO_DATA
#define ERROR_NO_DATA 232u
#endif
#ifndef ERROR_PIPE_NOT_CONNECTED
#define ERROR_PIPE_NOT_CONNECTED 233u
#endif
#ifndef ERROR_INVALID_NAME
#define ERROR_INVALID_NAME 123u
#endif
#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193u
#endif
#ifndef ERROR_ABANDONED_WAIT_0
#define ERROR_ABANDONED_WAIT_0 735u
#endif
#ifndef ERROR_TIMEOUT
#define ERROR_TIMEOUT 1460u
#endif
#ifndef ERROR_FILENAME_EXCED_RANGE
#define ERROR_FILENAME_EXCED_RANGE 206u
#endif
#ifndef ERROR_PIPE_CONNECTED
#define ERROR_PIPE_CONNECTED 535u
#endif
#ifndef ERROR_GEN_FAILURE
#define ERROR_GEN_FAILURE 31u
#endif
#ifndef ERROR_NOT_ENOUGH_QUOTA
#define ERROR_NOT_ENOUGH_QUOTA 1816u
#endif

#ifndef STILL_ACTIVE
// Reported in place of an exit code that is not there yet. A process exit status is at most 255
// and cannot equal it, but a thread routine may return 259 itself.
#define STILL_ACTIVE 259u
#endif
