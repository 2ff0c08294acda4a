#include "ExchangeBackup/ImageProc/ImageLog.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <string>

#include "Platform/Win32/WideFormat.h"
#include "Platform/Win32/WideText.h"

namespace vq {
namespace {

// Every line of the engine is written at level 1 (information).
constexpr int kImageLogLevel = 1;

std::atomic<ImageLogSink> g_installed{nullptr};
std::atomic<ImageLogSink> g_test{nullptr};

void Write(const char16_t* format, va_list args) {
  ImageLogSink sink = g_test.load(std::memory_order_acquire);
  // The test sink wins over the installed one. With neither set the line is dropped before any
  // formatting is done.
  if (sink == nullptr) sink = g_installed.load(std::memory_order_acquire);
  if (sink == nullptr || format == nullptr) return;
  std::u16string line = VqFormatStringV(format, args);
  // The text lives in a local string, so the pointer is good only until the sink returns; a sink
  // that keeps the line must copy it.
  sink(kImageLogLevel, kImageLogModule, line.c_str());
}

void WriteLine(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  Write(format, args);
  va_end(args);
}

// The source file by its own name, without the folders of the build machine.
std::u16string SourceName(const char* path) {
  // a/b/Md5.cpp gives Md5.cpp, a name without a slash is taken whole, and null gives empty text.
  if (path == nullptr) return std::u16string();
  const char* slash = std::strrchr(path, '/');
  return VqUtf8ToWide(slash != nullptr ? slash + 1 : path);
}

}  // namespace

void ImageLogError(const char16_t* component, const char* sourceFile, long line, ErrorCode code) {
  std::u16string file = SourceName(sourceFile);
  WriteLine(u"%s: File = %s,Line = %ld,Error = 0x%lx(0x%lx).\n", component, file.c_str(), static_cast<int32_t>(line),
            static_cast<uint32_t>(code), static_cast<uint32_t>(ErrorKind(code)));
}

void ImageLogSystemError(const char16_t* component, const char* sourceFile, long line, ErrorCode code,
                         int systemError) {
  std::u16string file = SourceName(sourceFile);
  WriteLine(u"%s: File = %s,Line = %ld,Error = 0x%lx(0x%lx),System Error = %d.\n", component, file.c_str(),
            static_cast<int32_t>(line), static_cast<uint32_t>(code), static_cast<uint32_t>(ErrorKind(code)),
            systemError);
}

void ImageLogErrorBare(const char* sourceFile, long line, ErrorCode code) {
  std::u16string file = SourceName(sourceFile);
  WriteLine(u"File = %s,Line = %ld,Error = 0x%lx(0x%lx).\n", file.c_str(), static_cast<int32_t>(line),
            static_cast<uint32_t>(code), static_cast<uint32_t>(ErrorKind(code)));
}

void ImageLogLine(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  Write(format, args);
  va_end(args);
}

void SetImageLogSink(ImageLogSink sink) { g_installed.store(sink, std::memory_order_release); }

void SetImageLogSinkForTest(ImageLogSink sink) { g_test.store(sink, std::memory_order_release); }

}  // namespace vq
