// The image check of the Dravix stand-in (IDravix position 14): the image
// that the task has just written is opened for reading through the image
// object, and every block of every stream of its newest backup is read with
// its CRC-64 checked.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Win32/WinTypes.h"

namespace vq {
namespace dravix {

// The task's password as its command body carries it (64 wide characters at
// offset 9725; empty: the image is not encrypted).
std::u16string PasswordOfCommandBody(const uint8_t* commandBody);

// Checks the image of task `taskId` (16 bytes) in the image folder: 0 when
// every block reads back; kind 0x0E (module 0x3A) when the folder holds no
// finished image of the task; kind 0x0C when a block, checksum or the
// password does not match.
DWORD CheckTaskImageSet(const std::u16string& folder, const uint8_t taskId[16], const std::u16string& password);

}  // namespace dravix
}  // namespace vq
