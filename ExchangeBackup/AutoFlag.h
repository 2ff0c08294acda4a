// Scope guard of the running flag: set for the life of the object (the
// whole of Run), 0 again when it goes.
#pragma once

#include <cstdint>

#include "ExchangeBackup/BackupCommonData.h"
#include "ExchangeBackup/SingletonT.h"

class CAutoFlag {
 public:
  explicit CAutoFlag(uint32_t value) { CSingletonT<CBackupCommonData>::Instance().SetRunning(value); }
  ~CAutoFlag() { CSingletonT<CBackupCommonData>::Instance().SetRunning(0); }
  CAutoFlag(const CAutoFlag&) = delete;
  CAutoFlag& operator=(const CAutoFlag&) = delete;
};
