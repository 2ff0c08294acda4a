// The image parameter block of a backup, built from the command body.
//
// Block offsets and what fills them (body offsets of CommandBlock.h):
//   0 backup type, 1 encryption model, 2 compression level, 4 task id,
//   20 0xFFFFFFFF, 24 the local time, 32 the maximum image file size in MB
//   (32-bit, widened), 40 the maximum write speed in KB, 44 1 when the task
//   is not unattended, 48 the media type, 56 the Exchange version text,
//   576/580 the layout words, 584 the image password, 712 the task name
//   (the alternative name when set), 872 the body's 1024-character text,
//   2920 the image path; every other byte 0.
#pragma once

#include <cstdint>

#include "ExchangeBackup/VQError.h"
#include "Platform/Win32/Clock.h"

struct ImageParam;

// Layout kinds of the server: 0 not known, 1 storage groups, 2 databases.
enum : uint32_t { kLayoutUnknown = 0, kLayoutStorageGroups = 1, kLayoutDatabases = 2 };

// Fills the 3444-byte block. Kind 0x245 for a null body or block, or for a
// text that does not fit its field with its terminator.
vq::ErrorCode BuildImageParamBlock(const uint8_t* body, const char16_t* exchangeVersion, uint32_t layoutKind,
                                   const SYSTEMTIME& localTime, uint8_t* block);
