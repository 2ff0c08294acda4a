/*
 * Turns an error code into UTF-16 text for the report: ReportErrorTextA supplies the UTF-8 text,
 * which is widened and then formatted into the caller's buffer.
 */
#include "ExchangeBackup/ErrorDescriptionMaker.h"

#include <string>

#include "ExchangeBackup/ErrorText.h"
#include "Platform/Win32/SystemPaths.h"
#include "Platform/Win32/WideFormat.h"
#include "Platform/Win32/WideText.h"

namespace {
const size_t kTextBytes = 512;
const size_t kTextChars = 512;
}  // namespace

vq::ErrorCode CErrorDescriptionMaker::Describe(char16_t* buffer, DWORD size, vq::ErrorCode code) const {
  if (!buffer || size == 0) return VQ_ERROR(vq::kModuleFrame, vq::kErrBadArgument);
  buffer[0] = 0;
  // The folder above the executable's: up to its second-to-last separator.
  std::string exe = VqGetExecutablePath();
  size_t last = exe.find_last_of("\\/");
  // For "C:\App\x64\host.exe" the cut falls before "x64", giving "C:\App\res\VQEMLib.ini".
  size_t cut = (last == std::string::npos || last == 0) ? std::string::npos : exe.find_last_of("\\/", last - 1);
  if (cut == std::string::npos) return 0;
  std::string path = exe.substr(0, cut + 1) + (exe[cut] == '/' ? "res/VQEMLib.ini" : "res\\VQEMLib.ini");
  LoadErrorTextFile(path.c_str());
  // Zeroed because a failed lookup writes nothing, which then yields an empty description.
  char text[kTextBytes] = {0};
  ReportErrorTextA(code, kTextBytes, text);
  char16_t wide[kTextChars + 1];
  VqUtf8ToWideBuf(text, wide, kTextChars + 1);
  VqFormat(buffer, size, u"%s", wide);
  return 0;
}
