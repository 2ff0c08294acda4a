#include "ExchangeBackup/ImageProc/ImageLog.h"

namespace vq {

void ImageLogError(const char16_t*, const char*, long, ErrorCode) {}
void ImageLogSystemError(const char16_t*, const char*, long, ErrorCode, int) {}
void ImageLogErrorBare(const char*, long, ErrorCode) {}
void ImageLogLine(const char16_t*, ...) {}

}  // namespace vq
