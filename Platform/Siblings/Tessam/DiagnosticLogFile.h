// The file behind the diagnostic log: named by the environment variable
// VQ_DIAG_LOG, else by Tessam.ini beside the module ([DiagnosticLog] File).
// Without either, lines are dropped.
//
// One line per call, UTF-8:
//   <yyyy-mm-dd hh:mm:ss.mmm> TAB <level> TAB <module id> TAB <text>
// A line break at the end of the text is dropped; line breaks inside it are
// written as "\r" and "\n", so that each call stays one line.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

class CDiagnosticLogFile {
 public:
  static CDiagnosticLogFile& Instance();

  void WriteLine(int level, int moduleId, const std::u16string& text);

 private:
  CDiagnosticLogFile() = default;
  ~CDiagnosticLogFile();
  std::string CurrentPath();

  std::mutex mutex_;
  std::string path_;
  FILE* file_ = nullptr;
  bool iniRead_ = false;
  std::string iniPath_;
};
