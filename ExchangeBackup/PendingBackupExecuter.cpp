// The built-in executer until the Exchange connection and the node walk are
// part of the build: every task stops at the connection with kind 6 (not
// supported), and there is nothing to release.
#include <new>

#include "ExchangeBackup/DiagLog.h"
#include "ExchangeBackup/IBackupExecuter.h"

namespace {

class CPendingBackupExecuter : public IBackupExecuter {
 public:
  vq::ErrorCode ReadAllBackupBasicData(uint8_t*) override {
    FrameLogError(u"Exchange connection is not part of this build");
    return VQ_ERROR(vq::kModuleFrame, vq::kErrNotSupported);
  }
  vq::ErrorCode CreateImageFile(uint8_t*) override { return VQ_ERROR(vq::kModuleFrame, vq::kErrNotSupported); }
  vq::ErrorCode HandleBackup() override { return VQ_ERROR(vq::kModuleFrame, vq::kErrNotSupported); }
  void ReleaseConnections() override {}
};

}  // namespace

IBackupExecuter* CreateDefaultBackupExecuter() { return new (std::nothrow) CPendingBackupExecuter; }
