// Diagnostic lines, written through the Tessam module's log (ILog).
//
// The sink sits at the bottom of the product's libraries (vq_diaglog, with
// the sibling-module loader it reaches the log through): every layer may
// write through it, and it needs nothing above the Win32 stand-ins.
//
// Every writer names its module id and a level (0 error, 1 information).
// When no log is available the line is dropped and nothing else changes.
#pragma once

#include <cstdarg>

#include "ExchangeBackup/VQError.h"

// Module ids of the writers of diagnostic lines.
enum : int {
  kDiagFrame = 134,     // plug-in frame and backup task (0x86)
  kDiagImage = 96,      // image engine (0x60)
  kDiagPipe = 100,      // PowerShell tool channel (0x64)
  kDiagMail = 101,      // mail layer (0x65)
  kDiagErrorText = 66,  // error-message lookup (0x42)
  kDiagIniFile = 85,    // ini-string reader (0x55)
};

// Diagnostic levels.
enum : int { kDiagError = 0, kDiagInfo = 1 };

// Formats the line (wide format, Platform/Win32/WideFormat.h) and hands it to
// the log as text, never as a format.
void VqDiagLog(int level, int moduleId, const char16_t* format, ...);
void VqDiagLogV(int level, int moduleId, const char16_t* format, va_list args);

// The frame's own line shapes (module 134):
//   information "★[Brennik]Exchange Mail Backup:<text>."
//   error       "★★★★★[Brennik]Exchange Mail Backup:<text>."
//   error code  "★★★★★[Brennik]Exchange Mail Backup:<text>, Error Code = <code as %d>."
void FrameLogInfo(const char16_t* text);
void FrameLogError(const char16_t* text);
void FrameLogError(const char16_t* text, vq::ErrorCode code);

// Whether a failure line of the frame carries the error code.
enum class FrameFailLine { kWithCode, kTextOnly };

// The frame's one way to fail: writes the error line of `text` and returns
// `code`. Success (0) passes through and writes nothing.
inline vq::ErrorCode FrameFail(const char16_t* text, vq::ErrorCode code,
                               FrameFailLine line = FrameFailLine::kWithCode) {
  if (code == 0) return 0;
  if (line == FrameFailLine::kWithCode) {
    FrameLogError(text, code);
  } else {
    FrameLogError(text);
  }
  return code;
}
