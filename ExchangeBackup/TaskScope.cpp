/*
 * Prepares the shared singletons for a new task on construction; the destructor calls only EndTask
 * and itself resets none of the progress or statistics counts.
 */
#include "ExchangeBackup/TaskScope.h"

#include "ExchangeBackup/BackupCommonData.h"
#include "ExchangeBackup/BackupStatInfo.h"
#include "ExchangeBackup/NodeInfoData.h"
#include "ExchangeBackup/ProgressInfoEx.h"
#include "ExchangeBackup/SingletonT.h"

CTaskScope::CTaskScope() {
  CSingletonT<CBackupCommonData>::Instance().BeginTask();
  CSingletonT<CProgressInfoEx>::Instance().ResetCounters();
  CSingletonT<CNodeInfoData>::Instance().Reset();
  CSingletonT<CBackupStatInfo>::Instance().Reset();
}

CTaskScope::~CTaskScope() { CSingletonT<CBackupCommonData>::Instance().EndTask(); }
