// The copy of the Korrel stand-in: copies the volume files of a task's image
// set into a destination folder, reporting the percentage copied.
//
// The copy request is KorrelCopyRequest (ExchangeBackup/Siblings/IKorrel.h);
// its destination text is here a local folder.
//
// Results are error codes of module 0x3F: kind 9 for a bad request, kind
// 0x0E when the task has no image files, kind 0x105 when a file cannot be
// read or written, kind 41 when the progress callback asks to stop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ExchangeBackup/Siblings/IKorrel.h"
#include "Platform/Win32/WinTypes.h"

namespace vq {
namespace korrel {

constexpr uint32_t kModule = 0x3F;

typedef DWORD (*CopyProgressFn)(void* context, DWORD percent);

class CKorrelCopy {
 public:
  DWORD Copy(const uint8_t* request, CopyProgressFn progress, void* context);
  // The files copied by the last call, destination paths in order.
  const std::vector<std::u16string>& Copied() const { return copied_; }

 private:
  std::vector<std::u16string> copied_;
};

}  // namespace korrel
}  // namespace vq
