/*
 * Sets up and tears down the singletons that operation objects share, with a user count deciding
 * when the teardown runs. One mutex covers both sequences entirely, so a start-up never overlaps a
 * release.
 */
#include "ExchangeBackup/SLInitor.h"

#include <atomic>
#include <mutex>

#include "ExchangeBackup/BackupCommonData.h"
#include "ExchangeBackup/BackupCommonHelper.h"
#include "ExchangeBackup/ContextData.h"
#include "ExchangeBackup/NodeInfoData.h"
#include "ExchangeBackup/ProgressInfoEx.h"
#include "ExchangeBackup/ReaderBuffer.h"
#include "ExchangeBackup/SingletonT.h"

namespace {

std::mutex g_usersMutex;
int g_users = 0;

}  // namespace

int CSLInitor::Init() {
  std::lock_guard<std::mutex> lock(g_usersMutex);
  // A failure returns without undoing the earlier steps and without counting a user.
  if (CSingletonT<CBackupCommonData>::Instance().Init() != 0) return 0;
  if (CSingletonT<CBackupCommonHelper>::Instance().LoadModules() != 1) return 0;
  if (CSingletonT<CContextData>::Instance().Init() != 1) return 0;
  if (CSingletonT<CReaderBuffer>::Instance().Init() != 1) return 0;
  CSingletonT<CProgressInfoEx>::Instance();
  int result = CSingletonT<CNodeInfoData>::Instance().Reset();
  if (result == 1) ++g_users;
  return result;
}

int CSLInitor::Users() {
  std::lock_guard<std::mutex> lock(g_usersMutex);
  return g_users;
}

void CSLUnInitor::UnInit() {
  std::lock_guard<std::mutex> lock(g_usersMutex);
  if (g_users > 0) --g_users;
  // With two users the first call stops here and the second releases. A call at count 0 releases
  // as well, which clears what an incomplete start-up left.
  if (g_users > 0) return;
  CSingletonT<CBackupCommonData>::Instance().Release();
  CSingletonT<CBackupCommonHelper>::Instance().ReleaseModules();
  CSingletonT<CContextData>::Instance().Release();
  CSingletonT<CReaderBuffer>::Instance().Release();
  CSingletonT<CNodeInfoData>::Instance().Clear();
}
