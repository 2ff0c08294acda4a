// Diagnostic lines of the image engine (level 1, module id 96).
//
// Every failure of the engine is written once, in the engine's line shape:
//   "%s: File = %s,Line = %ld,Error = 0x%lx(0x%lx).\n"
// with the component ("ImageProc"), the source file, the line, the code and
// its kind. The lines go to the sink the product installs at start-up (the
// frame hands them to its diagnostic log); without one they are dropped.
#pragma once

#include <cstdint>

#include "ExchangeBackup/VQError.h"

namespace vq {

constexpr int kImageLogModule = 96;

// "%s: File = %s,Line = %ld,Error = 0x%lx(0x%lx).\n"
void ImageLogError(const char16_t* component, const char* sourceFile, long line, ErrorCode code);
// "%s: File = %s,Line = %ld,Error = 0x%lx(0x%lx),System Error = %d.\n"
void ImageLogSystemError(const char16_t* component, const char* sourceFile, long line, ErrorCode code, int systemError);
// "File = %s,Line = %ld,Error = 0x%lx(0x%lx).\n" (no component)
void ImageLogErrorBare(const char* sourceFile, long line, ErrorCode code);
// One line of a format of its own, at level 1 with module id 96.
void ImageLogLine(const char16_t* format, ...);

// The one way the engine fails: logs `code` in the engine's line shape with
// the source file and line where it is met, and returns it. Success (0)
// passes through and writes nothing. Use it through VQ_IMAGE_FAIL.
inline ErrorCode ImageFail(const char* sourceFile, long line, ErrorCode code) {
  if (code != 0) ImageLogError(u"ImageProc", sourceFile, line, code);
  return code;
}

// As ImageFail, in the tail reader's shape without the component.
inline ErrorCode ImageFailBare(const char* sourceFile, long line, ErrorCode code) {
  if (code != 0) ImageLogErrorBare(sourceFile, line, code);
  return code;
}

// As ImageFail, with the system's error number in the line.
inline ErrorCode ImageFailSystem(const char* sourceFile, long line, ErrorCode code, int systemError) {
  ImageLogSystemError(u"ImageProc", sourceFile, line, code, systemError);
  return code;
}

// Where the formatted lines go: level, module id and the whole line.
typedef void (*ImageLogSink)(int level, int moduleId, const char16_t* line);
// Installs the product's sink (null drops the lines again).
void SetImageLogSink(ImageLogSink sink);

// Test interface: while a test sink is set, the lines go to it instead of the
// installed sink. Null restores the installed sink.
void SetImageLogSinkForTest(ImageLogSink sink);

}  // namespace vq

// Logs `code` with the component "ImageProc" and the current file and line,
// for a failure the caller records and goes on from.
#define VQ_IMAGE_LOG(code) ::vq::ImageLogError(u"ImageProc", __FILE__, __LINE__, (code))

// `return VQ_IMAGE_FAIL(code);` logs a failure here and returns it.
#define VQ_IMAGE_FAIL(code) ::vq::ImageFail(__FILE__, __LINE__, (code))

// The tail reader's form of VQ_IMAGE_FAIL: "File = %s,Line = ...".
#define VQ_IMAGE_FAIL_BARE(code) ::vq::ImageFailBare(__FILE__, __LINE__, (code))

// `return VQ_IMAGE_FAIL_SYSTEM(code, errno);` logs a failure with the system's
// error number here and returns it.
#define VQ_IMAGE_FAIL_SYSTEM(code, systemError) \
  ::vq::ImageFailSystem(__FILE__, __LINE__, (code), static_cast<int>(systemError))

// Returns the result of `expr` from the calling function, logged here, when
// it is a failure.
#define VQ_RETURN_IF_FAILED(expr)                                \
  do {                                                           \
    const ::vq::ErrorCode vq_failed_rc_ = (expr);                \
    if (vq_failed_rc_ != 0) return VQ_IMAGE_FAIL(vq_failed_rc_); \
  } while (0)
