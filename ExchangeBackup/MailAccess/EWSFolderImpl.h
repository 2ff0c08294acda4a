// A folder of a mailbox reached through the EWS COM adapter. It is listed
// from the adapter at once when it is made: its sub-folders (filed under
// their lower-cased names) and, with messages, its messages with their
// records. Estimated size 0, no entry id, no store folder.
//
// A call that the adapter fails raises vq::com::ComError out of the
// listing; the mailbox-access object that opens the mailbox catches it. The
// imports and CreateFolder catch it themselves and answer null.
#pragma once

#include "ExchangeBackup/MailAccess/EwsAdapterPtr.h"
#include "ExchangeBackup/MailAccess/MailFolderImpl.h"

class CEWSFolderImpl : public MailFolderImpl {
 public:
  CEWSFolderImpl(MailFolderImpl* parent, IUnknown* adapterFolder, const std::u16string& name,
                 const std::u16string& parentPath, uint64_t estimatedSize, const std::u16string& containerClass);
  ~CEWSFolderImpl() override = default;

  MailMessageImpl* ImportMessageFromFile(const char16_t* path, MapiMailMessage* record) override;
  MailMessageImpl* ImportMessageFromMemory(IMapiBuffer* buffer, MapiMailMessage* record) override;
  int DeleteMessage(MapiMailMessage* record) override { return kDeleteNotOffered; }
  MailFolderImpl* CreateFolder(const char16_t* name, const char16_t* comment, MapiMailFolder* templateFolder) override;
  int DeleteFolder(MapiMailFolder* folder) override { return kDeleteNotOffered; }

  // Lists the sub-folders and, with messages, the messages; once.
  void Initialize(bool withMessages);

 private:
  vq::com::ComPtr<IUnknown> m_adapterFolder;
  vq::mail::EwsFolderPtr m_folder;
  bool m_listed = false;
};
