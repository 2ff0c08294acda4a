#include "ExchangeBackup/MailAccess/MapiExchange.h"

#include <new>

#include "ExchangeBackup/MailAccess/MAPIExchangeExEWSImpl.h"

MapiExchange::MapiExchange() = default;

MapiExchange::~MapiExchange() { Release(); }

bool MapiExchange::Create() {
  if (impl_) return true;
  impl_.reset(new (std::nothrow) CMAPIExchangeExEWSImpl());
  return impl_ != nullptr;
}

void MapiExchange::Release() {
  if (!impl_) return;
  impl_->UnInitialize();
  impl_.reset();
}

int MapiExchange::SetExchangeVersion(const char16_t* versionText, int defaultMajor, int defaultMinor) {
  return impl_ ? impl_->SetExchangeVersion(versionText, defaultMajor, defaultMinor) : -1;
}

int MapiExchange::InitializeJust1MailBox(const char16_t* mailboxName, const char16_t* serverName) {
  return impl_ ? impl_->InitializeJust1MailBox(mailboxName, serverName) : -1;
}

// Answers -2 without an object, because callers read -1 as an unknown mailbox and lower values as
// a fault.
int MapiExchange::GetMailBox(const char16_t* mailboxName, MapiMailBox** mailbox) {
  return impl_ ? impl_->GetMailBox(mailboxName, mailbox) : -2;
}

int MapiExchange::UnInitialize() { return impl_ ? impl_->UnInitialize() : 0; }

int MapiExchange::EnumMailBox(int logOn, uint8_t useMapi) { return impl_ ? impl_->EnumMailBox(logOn, useMapi) : -1; }

int MapiExchange::GetMailBoxCount() { return impl_ ? impl_->GetMailBoxCount() : 0; }

int MapiExchange::GetMailBoxByIndex(int index, MapiMailBox** mailbox) {
  return impl_ ? impl_->GetMailBox(index, mailbox) : -1;
}

int MapiExchange::GetMailFolder(const char16_t* folderPath, MapiMailFolder** folder) {
  return impl_ ? impl_->GetMailFolder(folderPath, folder) : -1;
}

int MapiExchange::GetMailMsg(const char16_t* messagePath, const char16_t* subject, const char16_t* sender,
                             const SYSTEMTIME* submitTime, MapiMailMessage** message) {
  return impl_ ? impl_->GetMailMsg(messagePath, subject, sender, submitTime, message) : -1;
}

int MapiExchange::CreateProfile(const char16_t* profile, const char16_t* server, const char16_t* user) {
  return impl_ ? impl_->CreateProfile(profile, server, user) : -1;
}

int MapiExchange::CanUseMapi2Backup(const char16_t* serverName) {
  return impl_ ? impl_->CanUseMapi2Backup(serverName) : -1;
}

uint32_t MapiExchange::StartBrowserThread() { return impl_ ? impl_->StartBrowserThread() : 0; }

int MapiExchange::StopBrowserThread() { return impl_ ? impl_->StopBrowserThread() : 0; }
