// A message of a mailbox reached through the managed EWS adapter's proxies:
// as CEWSMailMessageImpl over a CDotNetEWSMail proxy, which it owns.
#pragma once

#include <memory>

#include "ExchangeBackup/MailAccess/DotNetEWSMail.h"
#include "ExchangeBackup/MailAccess/MailMessageImpl.h"

class CDotNetEWSMailMessageImpl : public MailMessageImpl {
 public:
  CDotNetEWSMailMessageImpl(MailFolderImpl* folder, CDotNetEWSMail* proxy);
  ~CDotNetEWSMailMessageImpl() override = default;

  int ExportToFile(const char16_t* path) override;
  int ExportToPathBuffer(char16_t* path, uint32_t capacity) override;
  int SaveMessage(MapiBufferImpl*& buffer) override;
  // The record is complete from construction and the content stays with
  // the adapter: there is nothing to open or read when the folder hands
  // the message out.
  int RegetIMessage() override { return 0; }
  int GatherMsgInformation() override { return 0; }

  // True when the adapter failed a call while the record was read.
  bool ListingFailed() const { return m_proxy && m_proxy->CallFailed(); }

 private:
  std::unique_ptr<CDotNetEWSMail> m_proxy;
};
