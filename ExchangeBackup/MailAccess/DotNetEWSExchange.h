// The managed EWS adapter's root object ("QfEWSAdapter.CQfEWSExchange"),
// which hosts the .NET runtime itself: the proxies made below it share this
// runtime and must be deleted before it.
#pragma once

#include <string>

#include "ExchangeBackup/MailAccess/DotNetEWSMailBox.h"
#include "ExchangeBackup/MailAccess/DotNetObj.h"
#include "ExchangeBackup/MailAccess/DotNetRun.h"

class CDotNetEWSExchange : public CDotNetObj, public CDotNetRun {
 public:
  static constexpr char16_t kTypeName[] = u"QfEWSAdapter.CQfEWSExchange";

  CDotNetEWSExchange();
  ~CDotNetEWSExchange() override;

  // Starts the runtime (once), loads the adapter and creates the managed
  // instance: kCallDone, or kCallFailed. The managed "Initialize" is not called.
  int Initialize() override;
  // Nothing to do: the runtime stays while the object lives.
  void UnInitialize() override {}

  // kCallDone when the service at the address accepted the account, else
  // kCallFailed.
  int Connect(const std::u16string& address, const std::u16string& domain, const std::u16string& user,
              const std::u16string& password, bool trace);
  // A new mailbox proxy, owned by the caller, or null.
  CDotNetEWSMailBox* OpenMailBox(const std::u16string& name);
};
