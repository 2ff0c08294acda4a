// Proxy of a folder of the managed EWS adapter ("QfEWSAdapter.CQfEWSFolder").
#pragma once

#include <string>

#include "ExchangeBackup/MailAccess/DotNetEWSMail.h"
#include "ExchangeBackup/MailAccess/DotNetObj.h"

class CDotNetEWSFolder : public CDotNetObj {
 public:
  static constexpr char16_t kTypeName[] = u"QfEWSAdapter.CQfEWSFolder";

  CDotNetEWSFolder(CDotNetRun* run, const VARIANT& instance);

  // Counts answer 0 on failure; the creating operations a new proxy, owned
  // by the caller, or null.
  int32_t FolderCount();
  CDotNetEWSFolder* GetFolder(int32_t index);
  CDotNetEWSFolder* Createfolder(const std::u16string& name, const std::u16string& containerClass);
  int32_t EmailCount();
  CDotNetEWSMail* GetEmail(int32_t index);
  // A new message of the class from the bytes (a VT_UI1 array VARIANT).
  CDotNetEWSMail* CreateEmail(const std::u16string& messageClass, const VARIANT& bytes);
  CDotNetEWSMail* CreateEmailFromPropSTM(const std::u16string& messageClass, const VARIANT& bytes);
};
