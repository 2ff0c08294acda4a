// Diagnostic lines of the image engine (level 1, module id 96).
//
// Every failure of the engine is written once, in the engine's line shape:
//   "%s: File = %s,Line = %ld,Error = 0x%lx(0x%lx).\n"
// with the component ("ImageProc"), the source file, the line, the code and
// its kind. The lines go to the product's diagnostic log; when there is none
// they are dropped.
#pragma once

#include <cstdint>

#include "ExchangeBackup/VQError.h"

namespace vq {

constexpr int kImageLogModule = 96;

// "%s: File = %s,Line = %ld,Error = 0x%lx(0x%lx).\n"
void ImageLogError(const char16_t* component, const char* sourceFile, long line, ErrorCode code);
// "%s: File = %s,Line = %ld,Error = 0x%lx(0x%lx),System Error = %d.\n"
void ImageLogSystemError(const char16_t* component, const char* sourceFile, long line, ErrorCode code,
                         int systemError);
// "File = %s,Line = %ld,Error = 0x%lx(0x%lx).\n" (no component)
void ImageLogErrorBare(const char* sourceFile, long line, ErrorCode code);
// One line of a format of its own, at level 1 with module id 96.
void ImageLogLine(const char16_t* format, ...);

// Logs a failure in the engine's line shape with the line stamped in the
// code (the VQ_ERROR that made it) and returns the code.
inline ErrorCode ImageFail(const char* sourceFile, ErrorCode code) {
  ImageLogError(u"ImageProc", sourceFile, static_cast<long>(code >> 20), code);
  return code;
}

// Test interface: while a sink is set, the formatted lines go to it instead
// of the diagnostic log. Null restores the log.
typedef void (*ImageLogSink)(int level, int moduleId, const char16_t* line);
void SetImageLogSinkForTest(ImageLogSink sink);

}  // namespace vq

// Logs `code` with the component "ImageProc" and the current file and line.
#define VQ_IMAGE_LOG(code) ::vq::ImageLogError(u"ImageProc", __FILE__, __LINE__, (code))
