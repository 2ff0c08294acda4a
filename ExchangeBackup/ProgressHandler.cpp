/*
 * Forwards the task's progress calls to the one shared progress record; the handler keeps no state
 * itself.
 */
#include "ExchangeBackup/ProgressHandler.h"

#include "ExchangeBackup/ProgressInfoEx.h"
#include "ExchangeBackup/SingletonT.h"

int CProgressHandler::Begin() {
  CSingletonT<CProgressInfoEx>::Instance();
  return 1;
}

void CProgressHandler::CopyProgress(uint8_t* buffer) {
  if (buffer != nullptr) CSingletonT<CProgressInfoEx>::Instance().CopyOut(buffer);
}
