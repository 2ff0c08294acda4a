// A message of a mailbox reached through the EWS COM adapter: its record is
// filled from the adapter's attributes when it is made, and its content is
// fetched from the adapter when it is exported.
#pragma once

#include "ExchangeBackup/MailAccess/EwsAdapterPtr.h"
#include "ExchangeBackup/MailAccess/MailMessageImpl.h"

class CEWSMailMessageImpl : public MailMessageImpl {
 public:
  CEWSMailMessageImpl(IUnknown* adapterMessage, MailFolderImpl* folder);
  ~CEWSMailMessageImpl() override = default;

  // A vq::mail::ContentResult (an existing file is cut to the content's
  // length).
  int ExportToFile(const char16_t* path) override;
  int ExportToPathBuffer(char16_t* path, uint32_t capacity) override;
  // The adapter's content bytes into the buffer: the WriteAt result, or a
  // vq::mail::ContentResult.
  int SaveMessage(MapiBufferImpl*& buffer) override;
  // The record is complete from construction and the content stays with
  // the adapter: there is nothing to open or read when the folder hands
  // the message out.
  int RegetIMessage() override { return 0; }
  int GatherMsgInformation() override { return 0; }

 private:
  vq::com::ComPtr<IUnknown> m_adapterMessage;
};
