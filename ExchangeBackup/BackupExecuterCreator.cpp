/*
 * Makes executers through a replaceable function; null selects the default, and the setter returns
 * the previous function so that it can be restored.
 */
#include <atomic>

#include "ExchangeBackup/IBackupExecuter.h"

namespace {
std::atomic<BackupExecuterCreator> g_creator{nullptr};
}

BackupExecuterCreator SetBackupExecuterCreator(BackupExecuterCreator creator) { return g_creator.exchange(creator); }

IBackupExecuter* CreateBackupExecuter() {
  BackupExecuterCreator creator = g_creator.load();
  return creator != nullptr ? creator() : CreateDefaultBackupExecuter();
}
