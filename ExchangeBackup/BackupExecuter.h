// The executer of the backup flow's Exchange and image steps: connects to
// the Exchange server through the manager and learns its layout, fills the
// image parameters from the command body and opens the image, runs the node
// walk and finally releases the connections.
#pragma once

#include <cstdint>

#include "ExchangeBackup/BackupReader.h"
#include "ExchangeBackup/BackupWriter.h"
#include "ExchangeBackup/IBackupExecuter.h"

class CBackupExecuter : public IBackupExecuter {
 public:
  vq::ErrorCode ReadAllBackupBasicData(uint8_t* body) override;
  vq::ErrorCode ConnectExchangeServer(uint8_t* body);
  vq::ErrorCode CreateImageFile(uint8_t* body) override;
  vq::ErrorCode HandleBackup() override;
  void ReleaseConnections() override;

  uint32_t LayoutKind() const { return layoutKind_; }

 private:
  CBackupReader reader_;
  CBackupWriter writer_;
  uint32_t layoutKind_ = 0;
};
