// The holder through which the backup task reaches all mail content. It owns
// one mailbox-access object (the EWS-capable kind over the mail-store one)
// and forwards to it.
//
// Calling order of the backup task: Create; SetExchangeVersion; per mailbox
// InitializeJust1MailBox, GetMailBox, the walk over the handle, UnInitialize;
// at the end Release.
#pragma once

#include <cstdint>
#include <memory>

#include "Platform/Win32/Clock.h"

class Mapi4ExchangeImpl;
class MapiMailBox;
class MapiMailFolder;
class MapiMailMessage;

class MapiExchange {
 public:
  MapiExchange();
  ~MapiExchange();
  MapiExchange(const MapiExchange&) = delete;
  MapiExchange& operator=(const MapiExchange&) = delete;

  // Makes the access object; false when memory is short.
  bool Create();
  // UnInitialize, then deletes the access object.
  void Release();
  bool IsCreated() const { return impl_ != nullptr; }

  // The backup task passes the server's version text with 15 and 1.
  int SetExchangeVersion(const char16_t* versionText, int defaultMajor, int defaultMinor);
  // Negative: the mailbox could not be opened.
  int InitializeJust1MailBox(const char16_t* mailboxName, const char16_t* serverName);
  // 0 with the handle (null when nothing could be opened); -1 unknown; less
  // than -1 a fault.
  int GetMailBox(const char16_t* mailboxName, MapiMailBox** mailbox);
  int UnInitialize();

  // Offered; not called by the backup task.
  int EnumMailBox(int logOn, uint8_t useMapi);
  int GetMailBoxCount();
  int GetMailBoxByIndex(int index, MapiMailBox** mailbox);
  int GetMailFolder(const char16_t* folderPath, MapiMailFolder** folder);
  int GetMailMsg(const char16_t* messagePath, const char16_t* subject, const char16_t* sender,
                 const SYSTEMTIME* submitTime, MapiMailMessage** message);
  int CreateProfile(const char16_t* profile, const char16_t* server, const char16_t* user);
  int CanUseMapi2Backup(const char16_t* serverName);
  uint32_t StartBrowserThread();
  int StopBrowserThread();

  Mapi4ExchangeImpl* Impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Mapi4ExchangeImpl> impl_;
};
