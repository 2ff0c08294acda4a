#include "Platform/Siblings/Tessam/DiagnosticLogFile.h"

#include "Platform/Siblings/SiblingSetting.h"
#include "Platform/Win32/Clock.h"
#include "Platform/Win32/Environment.h"
#include "Platform/Win32/PrivateFile.h"
#include "Platform/Win32/WideFormat.h"
#include "Platform/Win32/WideText.h"

CDiagnosticLogFile& CDiagnosticLogFile::Instance() {
  // Never destroyed: lines may still come while the process's statics go.
  static CDiagnosticLogFile* instance = new CDiagnosticLogFile();
  return *instance;
}

CDiagnosticLogFile::~CDiagnosticLogFile() {
  if (file_) fclose(file_);
}

std::string CDiagnosticLogFile::CurrentPath() {
  std::string path;
  if (VqGetEnv("VQ_DIAG_LOG", &path) && !path.empty()) return path;
  // The ini setting is looked up once and kept, even when it is empty.
  if (!iniRead_) {
    iniRead_ = true;
    iniPath_ = VqSiblingSetting("VQ_DIAG_LOG", "Tessam.ini", "DiagnosticLog", "File");
  }
  return iniPath_;
}

void CDiagnosticLogFile::WriteLine(int level, int moduleId, const std::u16string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string path = CurrentPath();
  if (path != path_) {
    if (file_) fclose(file_);
    file_ = path.empty() ? nullptr : VqOpenPrivateFile(path, "ab");
    path_ = path;
  }
  if (!file_) return;
  std::u16string body = text;
  while (!body.empty() && (body.back() == u'\n' || body.back() == u'\r')) body.pop_back();
  std::u16string escaped;
  for (char16_t c : body) {
    if (c == u'\n')
      escaped += u"\\n";
    else if (c == u'\r')
      escaped += u"\\r";
    else
      escaped += c;
  }
  SYSTEMTIME t;
  GetLocalTime(&t);
  std::string line = VqFormatNarrowString("%04u-%02u-%02u %02u:%02u:%02u.%03u\t%d\t%d\t", t.wYear, t.wMonth, t.wDay,
                                          t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, level, moduleId);
  line += VqWideToUtf8(escaped);
  line += '\n';
  fwrite(line.data(), 1, line.size(), file_);
  fflush(file_);
}
