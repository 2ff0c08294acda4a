#include "Platform/Siblings/Orlund/OrlundLog.h"

#include <string>

#include "Platform/Siblings/Orlund/UserLogLine.h"
#include "Platform/Siblings/SiblingEntry.h"
#include "Platform/Siblings/SiblingSetting.h"
#include "Platform/Win32/PrivateFile.h"

namespace {
const uint32_t kOrlundModule = 0x2C;
}

COrlundLog::~COrlundLog() { Close(); }

vq::ErrorCode COrlundLog::Open(DWORD) {
  if (file_) return 0;
  std::string path = VqSiblingSetting("VQ_USER_LOG", "Orlund.ini", "UserLog", "File");
  if (path.empty()) return VQ_ERROR(kOrlundModule, vq::kErrGeneral);
  file_ = VqOpenPrivateFile(path, "ab");
  return file_ ? 0 : VQ_ERROR(kOrlundModule, vq::kErrGeneral);
}

vq::ErrorCode COrlundLog::Close() {
  if (file_) {
    fclose(file_);
    file_ = nullptr;
  }
  return 0;
}

vq::ErrorCode COrlundLog::Write(const BYTE* record) {
  if (!record) return VQ_ERROR(kOrlundModule, vq::kErrBadArgument);
  if (!file_) return VQ_ERROR(kOrlundModule, vq::kErrGeneral);
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::string line = FormatUserLogLine(record, now);
  line += '\n';
  if (fwrite(line.data(), 1, line.size(), file_) != line.size()) return VQ_ERROR(kOrlundModule, vq::kErrGeneral);
  // Hands the line to the system now, so readers of the file need not wait for Close.
  fflush(file_);
  return 0;
}

VQ_SIBLING_MODULE_EXPORTS(kOrlundModule, {IOrlund::kInterfaceId, &VqStaticCreator<IOrlund, COrlundLog>})
