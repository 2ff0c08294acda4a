// A folder of a mailbox reached through the managed EWS adapter: as
// CEWSFolderImpl over a CDotNetEWSFolder proxy, which it owns; its type is 6.
#pragma once

#include <memory>

#include "ExchangeBackup/MailAccess/DotNetEWSFolder.h"
#include "ExchangeBackup/MailAccess/MailFolderImpl.h"

class CDotNetEWSFolderImpl : public MailFolderImpl {
 public:
  CDotNetEWSFolderImpl(MailFolderImpl* parent, CDotNetEWSFolder* proxy, const std::u16string& name,
                       const std::u16string& parentPath, uint64_t estimatedSize, const std::u16string& containerClass);
  ~CDotNetEWSFolderImpl() override = default;

  int GetType() override { return 6; }
  MailMessageImpl* ImportMessageFromFile(const char16_t* path, MapiMailMessage* record) override;
  MailMessageImpl* ImportMessageFromMemory(IMapiBuffer* buffer, MapiMailMessage* record) override;
  // Kind 2 through "CreateEmail", kind 4 through "CreateEmailFromPropSTM".
  MailMessageImpl* ImportMail(IMapiBuffer* buffer, int kind) override;
  int DeleteMessage(MapiMailMessage* record) override { return kDeleteNotOffered; }
  MailFolderImpl* CreateFolder(const char16_t* name, const char16_t* comment, MapiMailFolder* templateFolder) override;
  int DeleteFolder(MapiMailFolder* folder) override { return kDeleteNotOffered; }

  void Initialize(bool withMessages);

 private:
  MailMessageImpl* Import(IMapiBuffer* buffer, const std::u16string& messageClass, bool fromPropertyStream,
                          const int lines[4]);

  std::unique_ptr<CDotNetEWSFolder> m_proxy;
  bool m_listed = false;
};
