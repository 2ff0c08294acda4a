/*
 * Makes the Exchange manager and the mail holder on first request and keeps them for later calls.
 * Callers borrow the pointers, which must not be used after the matching release.
 */
#include "ExchangeBackup/BackupReader.h"

#include <new>

#include "ExchangeBackup/ExchangeSources.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/ExchangeManagerFactory.h"

CBackupReader::CBackupReader() { fileReader_.Init(); }

CBackupReader::~CBackupReader() { Release(); }

CDOEXProc::CCDOExManager* CBackupReader::GetManager() {
  if (manager_ == nullptr) manager_ = CreateExchangeManager();
  return manager_;
}

MapiExchange* CBackupReader::GetMailHolder() {
  if (mailHolder_ == nullptr) {
    MapiExchange* holder = new (std::nothrow) MapiExchange;
    if (holder == nullptr) return nullptr;
    // The holder is stored only after Create succeeds, so a failed attempt leaves the member null
    // and the next request tries again.
    if (!holder->Create()) {
      delete holder;
      return nullptr;
    }
    mailHolder_ = holder;
  }
  return mailHolder_;
}

void CBackupReader::ReleaseManager() { ReleaseExchangeManager(&manager_); }

void CBackupReader::ReleaseMailHolder() {
  if (mailHolder_ == nullptr) return;
  mailHolder_->Release();
  delete mailHolder_;
  // Null makes a second release harmless and lets GetMailHolder build a new holder.
  mailHolder_ = nullptr;
}

void CBackupReader::Release() {
  ReleaseManager();
  ReleaseMailHolder();
  fileReader_.Close();
}
