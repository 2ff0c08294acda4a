// The sources of a backup task: the Exchange manager, the mail-access holder
// and the plain file reader. The manager and the holder are made on first
// request and released at the task's end; the next task makes them again.
#pragma once

#include "ExchangeBackup/FileBasicReader.h"

namespace CDOEXProc {
class CCDOExManager;
}
class MapiExchange;

class CBackupReader {
 public:
  CBackupReader();
  ~CBackupReader();
  CBackupReader(const CBackupReader&) = delete;
  CBackupReader& operator=(const CBackupReader&) = delete;

  // Null when the object cannot be made.
  CDOEXProc::CCDOExManager* GetManager();
  MapiExchange* GetMailHolder();
  void ReleaseManager();
  void ReleaseMailHolder();
  CFileBasicReader* GetFileReader() { return &fileReader_; }
  // The manager, the holder and the file reader.
  void Release();

 private:
  CDOEXProc::CCDOExManager* manager_ = nullptr;
  MapiExchange* mailHolder_ = nullptr;
  CFileBasicReader fileReader_;
};
