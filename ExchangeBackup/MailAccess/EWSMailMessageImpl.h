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

  // 0 written (an existing file is cut to the content's length); -1 no
  // adapter message; -2 no content; -3 the file cannot be opened; -4 the
  // content's bytes cannot be reached; -5 they cannot be written.
  int ExportToFile(const char16_t* path) override;
  int ExportToPathBuffer(char16_t* path, uint32_t capacity) override;
  // The adapter's content bytes into the buffer: the WriteAt result; -1 no
  // adapter message (or the bytes cannot be reached); -2 no content.
  int SaveMessage(MapiBufferImpl*& buffer) override;
  // The record is complete from construction and the content stays with
  // the adapter: there is nothing to open or read when the folder hands
  // the message out.
  int RegetIMessage() override { return 0; }
  int GatherMsgInformation() override { return 0; }

 private:
  vq::com::ComPtr<IUnknown> m_adapterMessage;
};
