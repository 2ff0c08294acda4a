// The mailbox-access object that the holder owns: the mail-store kind, which
// opens mailboxes through Exchange Web Services instead when the server's
// version reaches the threshold of QfExchange.cfg ([EWS_SUPPORT]
// MajorVersion and MinVersion, 15.1 by default) and an adapter connects:
// first the managed adapter hosted in the .NET runtime, then the EWS COM
// adapter. Without either it stays on the mail store.
//
// The account of [ExchangeServer] (WebAdress, Domain, User, PassWord) is
// handed to the adapter and to nothing else; it is never logged.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "ExchangeBackup/MailAccess/DotNetEWSExchange.h"
#include "ExchangeBackup/MailAccess/EwsAdapterPtr.h"
#include "ExchangeBackup/MailAccess/Mapi4ExchangeImpl.h"

class CMAPIExchangeExEWSImpl : public Mapi4ExchangeImpl {
 public:
  CMAPIExchangeExEWSImpl();
  ~CMAPIExchangeExEWSImpl() override;

  // What InitialEWS and SetExchangeVersion give.
  enum EwsResult { kEwsConnected = 0, kEwsNotConnected = -1, kEwsNoVersion = -1, kEwsConnectFailed = -4096 };
  // What InitializeJust1MailBox gives through a connected adapter.
  enum OpenOneResult { kOneOpened = 0, kOneNoMailbox = -1, kOneAdapterFailed = -3 };

  int EnumMailBox(int logOn, uint8_t useMapi) override;
  // The base's version class; then EWS when the version reaches the
  // threshold: InitialEWS's result. -1 for a text without "Version %d.%d".
  int SetExchangeVersion(const char16_t* versionText, int defaultMajor, int defaultMinor) override;
  // Through a connected adapter: 0 when the mailbox was opened and has
  // folders; -1 no such mailbox; -2 a mailbox without folders; -3 the
  // adapter failed. Else the mail-store operation.
  int InitializeJust1MailBox(const char16_t* mailboxName, const char16_t* serverName) override;
  int UnInitialize() override;
  int GetMailBox(const char16_t* name, MapiMailBox** mailbox) override;
  int CreateProfile(const char16_t* profile, const char16_t* server, const char16_t* user) override;
  int CanUseMapi2Backup(const char16_t* serverName) override;
  uint32_t StartBrowserThread() override;

  // 0 connected through an adapter; -4096 a connect failed; -1 otherwise.
  int InitialEWS();

  bool UsesManagedAdapter() const { return m_dotNet != nullptr; }
  bool UsesComAdapter() const { return bool(m_comAdapter); }

 private:
  enum OpenResult { kOpened = 0, kNoMailbox = 1, kNoFolders = -1, kEmptyMailbox = -2, kListingFailed = -3 };
  // The answer of a guarded body that a fault cut short.
  static constexpr int kGuardCaught = 1;
  static constexpr const char16_t* kSetVersionMethod = u"CMAPIExchangeExEWSImpl::SetExchangeVersion";
  // Opens the mailbox through the connected adapter and files it under its
  // lower-case name.
  int OpenThroughAdapter(const char16_t* method, const std::u16string& name, MailBoxImpl** opened);
  void DropMailBoxes();

  vq::mail::EwsExchangePtr m_comAdapter;
  std::unique_ptr<CDotNetEWSExchange> m_dotNet;
  // The managed mailbox proxies of the filed mailbox objects, deleted after them.
  std::map<std::u16string, std::unique_ptr<CDotNetEWSMailBox>> m_mailboxProxies;
};
