#include "Platform/Siblings/Dravix/DravixImageCheck.h"

#include "ExchangeBackup/ImageProc/ByteOrder.h"
#include "ExchangeBackup/VQError.h"
#include "Platform/Win32/WideText.h"
#include "Tools/imagereader/ImageCheck.h"

namespace vq {
namespace dravix {

namespace {
const uint32_t kDravixModule = 0x3A;
const size_t kPasswordOffset = 9725;
const size_t kPasswordUnits = 64;
}  // namespace

std::u16string PasswordOfCommandBody(const uint8_t* commandBody) {
  std::u16string password;
  if (commandBody == nullptr) return password;
  // The bound matters because a password of 64 units fills the field and has no terminator.
  for (size_t i = 0; i < kPasswordUnits; ++i) {
    const char16_t c = static_cast<char16_t>(LoadU16(commandBody + kPasswordOffset + 2 * i));
    if (c == 0) break;
    password.push_back(c);
  }
  return password;
}

DWORD CheckTaskImageSet(const std::u16string& folder, const uint8_t taskId[16], const std::u16string& password) {
  std::string problem;
  const ErrorCode rc = CheckTaskImage(VqWideToUtf8(folder), taskId, password, &problem);
  if (rc == 0) return 0;
  const uint32_t kind = ErrorKind(rc) == kErrRecordMissing ? kErrRecordMissing : kErrCodec;
  return MakeError(__LINE__, kDravixModule, kind);
}

}  // namespace dravix
}  // namespace vq
