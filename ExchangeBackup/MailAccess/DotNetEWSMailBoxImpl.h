// A mailbox reached through the managed EWS adapter: as CEWSMailBoxImpl over
// a CDotNetEWSMailBox proxy. The mailbox object does not delete the proxy;
// whoever gave it does, after the mailbox object.
#pragma once

#include "ExchangeBackup/MailAccess/DotNetEWSMailBox.h"
#include "ExchangeBackup/MailAccess/MailBoxImpl.h"

class CDotNetEWSMailBoxImpl : public MailBoxImpl {
 public:
  CDotNetEWSMailBoxImpl(CDotNetEWSMailBox* proxy, const std::u16string& name);
  ~CDotNetEWSMailBoxImpl() override = default;

  MailFolderImpl* CreateFolder(const char16_t* name, const char16_t* comment, MapiMailFolder* templateFolder) override;
  int DeleteFolder(MapiMailFolder* folder) override { return MailFolderImpl::kDeleteNotOffered; }

  void Initialize();
  // True when the adapter failed a call while the top folders were listed.
  bool ListingFailed() const { return m_listingFailed; }

 private:
  CDotNetEWSMailBox* m_proxy;
  bool m_listingFailed = false;
};
