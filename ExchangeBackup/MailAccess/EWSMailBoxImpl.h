// A mailbox reached through the EWS COM adapter: the whole mailbox is listed
// from the adapter when the object is made (Initialize), top folders filed
// under their lower-cased names. No store and no IPM subtree.
#pragma once

#include "ExchangeBackup/MailAccess/EwsAdapterPtr.h"
#include "ExchangeBackup/MailAccess/MailBoxImpl.h"

class CEWSMailBoxImpl : public MailBoxImpl {
 public:
  // Keeps a reference to the adapter's mailbox object and lists it. A call
  // that the adapter fails raises vq::com::ComError out of the constructor.
  CEWSMailBoxImpl(IUnknown* adapterMailbox, const std::u16string& name);
  ~CEWSMailBoxImpl() override = default;

  MailFolderImpl* CreateFolder(const char16_t* name, const char16_t* comment, MapiMailFolder* templateFolder) override;
  int DeleteFolder(MapiMailFolder* folder) override { return MailFolderImpl::kDeleteNotOffered; }

  void Initialize();

 private:
  vq::com::ComPtr<IUnknown> m_adapterMailbox;
};
