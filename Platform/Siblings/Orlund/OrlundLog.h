// The Orlund stand-in's user log: a text file named by the environment
// variable VQ_USER_LOG, else by Orlund.ini beside the module ([UserLog]
// File), appended to with one readable line per record
// (UserLogLine.h). Without a file name, Open fails and the log
// stays silent.
#pragma once

#include <cstdio>

#include "ExchangeBackup/Siblings/IOrlund.h"

class COrlundLog : public CInterfaceImpl<IOrlund> {
 public:
  ~COrlundLog() override;

  vq::ErrorCode Open(DWORD mode) override;
  vq::ErrorCode Close() override;
  vq::ErrorCode Write(const BYTE* record) override;

 private:
  FILE* file_ = nullptr;
};
