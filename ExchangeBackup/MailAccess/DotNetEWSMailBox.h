// Proxy of a mailbox of the managed EWS adapter ("QfEWSAdapter.CQfEWSMailbox").
#pragma once

#include <string>

#include "ExchangeBackup/MailAccess/DotNetEWSFolder.h"
#include "ExchangeBackup/MailAccess/DotNetObj.h"

// Each non-null folder returned by GetFolder or Createfolder is a new proxy that the caller
// deletes, and it has to go before the runtime passed as run.
class CDotNetEWSMailBox : public CDotNetObj {
 public:
  static constexpr char16_t kTypeName[] = u"QfEWSAdapter.CQfEWSMailbox";

  CDotNetEWSMailBox(CDotNetRun* run, const VARIANT& instance);

  int32_t FolderCount();
  CDotNetEWSFolder* GetFolder(int32_t index);
  CDotNetEWSFolder* Createfolder(const std::u16string& name, const std::u16string& containerClass);
};
