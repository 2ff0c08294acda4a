/*
 * Flattens the command body, the server's version text and layout kind and a given time into one
 * fixed-layout block. Numbers are stored first and cannot fail; the five texts follow and decide
 * the result. The block is either completely filled or, when a text does not fit, all zero again.
 */
#include "ExchangeBackup/ImageParamBuilder.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "ExchangeBackup/CommandBlock.h"
#include "ExchangeBackup/ImageProc/ImageParam.h"
#include "ExchangeBackup/LeBytes.h"

using vq::ErrorCode;

namespace {

// Byte offsets, except that the Chars entries are field capacities in 16-bit characters. The task
// name's 80 characters take 160 bytes, 712 to 871, so the description starts at 872.
enum : size_t {
  kBackupMode = 0,
  kCryptModel = 1,
  kCompressLevel = 2,
  kTaskId = 4,
  kBackupIndex = 20,
  kTime = 24,
  kMaxFileSize = 32,
  kMaxSpeed = 40,
  kInteractive = 44,
  kMediaType = 48,
  kVersion = 56,
  kVersionChars = 260,
  kLayoutLow = 576,
  kLayoutHigh = 580,
  kPassword = 584,
  kPasswordChars = 64,
  kTaskName = 712,
  kTaskNameChars = 80,
  kDescription = 872,
  kDescriptionChars = 1024,
  kPath = 2920,
  kPathChars = 260,
};
// 2920 + 520 + 4 = 3444; the last four bytes are not written after the clearing.
static_assert(kPath + 2 * kPathChars + 4 == ImageParam::kSize, "image parameter block layout");

}  // namespace

ErrorCode BuildImageParamBlock(const uint8_t* body, const char16_t* exchangeVersion, uint32_t layoutKind,
                               const SYSTEMTIME& t, uint8_t* block) {
  if (body == nullptr || block == nullptr) return VQ_ERROR(vq::kModuleFrame, vq::kErrInvalidArgument);
  // Gives 0 to the gaps between fields and to the layout words when the layout kind is unknown.
  std::memset(block, 0, ImageParam::kSize);
  // The view wants a mutable pointer, hence the cast; it is used here only to get values.
  CCommandBody view(const_cast<uint8_t*>(body));
  vq::StoreU8(block, kBackupMode, view.BackupType());
  vq::StoreU8(block, kCryptModel, view.Encryption());
  vq::StoreU8(block, kCompressLevel, view.Compression());
  std::memcpy(block + kTaskId, view.TaskIdBytes(), 16);
  vq::StoreU32(block, kBackupIndex, 0xFFFFFFFFu);
  // Eight bytes in all: a 16-bit year, then one byte for each other part. Milliseconds are
  // dropped.
  vq::StoreU16(block, kTime, t.wYear);
  vq::StoreU8(block, kTime + 2, static_cast<uint8_t>(t.wMonth));
  vq::StoreU8(block, kTime + 3, static_cast<uint8_t>(t.wDay));
  vq::StoreU8(block, kTime + 4, static_cast<uint8_t>(t.wHour));
  vq::StoreU8(block, kTime + 5, static_cast<uint8_t>(t.wMinute));
  vq::StoreU8(block, kTime + 6, static_cast<uint8_t>(t.wSecond));
  vq::StoreU8(block, kTime + 7, static_cast<uint8_t>(t.wDayOfWeek));
  vq::StoreU64(block, kMaxFileSize, static_cast<uint64_t>(view.MaxFileSizeMb()));
  vq::StoreU32(block, kMaxSpeed, view.MaxSpeedKb());
  vq::StoreU32(block, kInteractive, view.Unattended() == 0 ? 1u : 0u);
  vq::StoreU32(block, kMediaType, view.MediaType());
  if (layoutKind == kLayoutStorageGroups) {
    vq::StoreU32(block, kLayoutLow, 0);
    vq::StoreU32(block, kLayoutHigh, 1);
  } else if (layoutKind == kLayoutDatabases) {
    vq::StoreU32(block, kLayoutLow, 1);
    vq::StoreU32(block, kLayoutHigh, 1);
  }
  std::u16string password = view.Password();
  const std::u16string name = view.LogTaskName();
  const std::u16string description = view.ImageParamText();
  const std::u16string path = view.ImagePath();
  // The chain stops at the first text that does not fit; the fields after it are then left
  // unwritten.
  const bool fits = vq::WriteFieldText(block, kVersion, kVersionChars, exchangeVersion) &&
                    vq::WriteFieldText(block, kPassword, kPasswordChars, password.c_str()) &&
                    vq::WriteFieldText(block, kTaskName, kTaskNameChars, name.c_str()) &&
                    vq::WriteFieldText(block, kDescription, kDescriptionChars, description.c_str()) &&
                    vq::WriteFieldText(block, kPath, kPathChars, path.c_str());
  // Placed before the test of fits so that success and failure both pass through it.
  std::fill(password.begin(), password.end(), u'\0');
  if (!fits) {
    // Removes what was already stored, the password included, so that no half-filled block is
    // returned.
    std::memset(block, 0, ImageParam::kSize);
    return VQ_ERROR(vq::kModuleFrame, vq::kErrInvalidArgument);
  }
  return 0;
}
