// A message of a folder over the mail store: fills its record (the embedded
// MapiMailMessage) from the store's properties, gives the message its
// identity (the CRC-64 of its entry id), writes and reads the message record
// (MailMessageRecord.h) and writes the content as a .msg compound file into
// the message buffer or a file.
//
// The folder lists messages closed; a message is opened (RegetIMessage) and
// its properties read (GatherMsgInformation) when the folder hands it out,
// and it stays open until the next message is handed out (by any folder);
// then it keeps only its entry id and identity (ForgetProperties).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ExchangeBackup/MailAccess/MapiMailMessage.h"
#include "Platform/Mapi/MapiInterfaces.h"

class MailFolderImpl;
class MapiBufferImpl;

class MailMessageImpl {
 public:
  MailMessageImpl(MailFolderImpl* folder, IMessage* openMessage, uint32_t entryIdSize, const uint8_t* entryId);
  virtual ~MailMessageImpl();
  MailMessageImpl(const MailMessageImpl&) = delete;
  MailMessageImpl& operator=(const MailMessageImpl&) = delete;

  // What the message operations give besides the session's own results.
  enum MessageResult {
    kMessageDone = 0,
    kMessageNotOpen = -1,      // no open message to read
    kMessageNotWritten = -1,   // SaveMessage: neither form could be written, or a fault
    kMessageHandleFault = -1,  // ReleaseIMessage, RegetIMessage: a fault
    kMessageNoValues = -2,     // the properties could not be read
    kMessageBadArgument = -2,  // no buffer, size or record; also a fault of the record operations
    kMessageGatherFault = -4,  // GatherMsgInformation: a fault
  };

  virtual MapiMailMessage* GetMsgInfo();
  virtual int ExportToFile(const char16_t* path);
  // The message record into *buffer: 0; -1 when *size is below the record's
  // byte length (which is stored in *size, the buffer untouched); -2 a fault.
  virtual int SaveData(void** buffer, uint32_t* size);
  // -2 for a null buffer or one below 260 characters; else as ExportToFile.
  virtual int ExportToPathBuffer(char16_t* path, uint32_t capacity);
  // The message as a .msg file into the buffer implementation (a byte array
  // in memory, or a temporary file as swap file). -2 no buffer; -1 neither
  // could be written.
  virtual int SaveMessage(MapiBufferImpl*& buffer);
  virtual int ReleaseIMessage();
  // Reopens the message by entry id through the process-wide session: 0; -2
  // no session; -3 not opened.
  virtual int RegetIMessage();
  // Reads the record's properties: 0; -1 not open; -2 no values.
  virtual int GatherMsgInformation();
  virtual int GatherAttachments();
  // Fills record from a message record text (byte size: its bytes).
  static int LoadData(MapiMailMessage* record, const void* text, uint32_t byteSize);

  // A message the walk has written keeps only what finds it again (its
  // entry id and identity); the texts of its record (from, to, cc,
  // subject, class, attachment names) are let go. Messages without an entry
  // id (the EWS kinds, complete at construction) keep everything.
  void ForgetProperties();
  // Reads the record's properties again when they were let go: true when
  // the record holds them.
  bool HoldProperties();

  // The identity the folder files the message under.
  uint64_t Identity() const;
  IMessage* OpenMessage() const { return message_; }
  const std::vector<uint8_t>& EntryId() const { return entryId_; }

 protected:
  // For the EWS kinds: a message without store objects.
  explicit MailMessageImpl(MailFolderImpl* folder);

  IMessage* message_ = nullptr;
  MapiMailMessage record_;
  MailFolderImpl* folder_ = nullptr;
  std::vector<uint8_t> entryId_;
  bool propertiesForgotten_ = false;
};

// The record text of a message handle, and back into a handle.
std::u16string MessageRecordText(const MapiMailMessage& record);
// The time of a record as the record's time text (26 characters for
// four-digit years), and back.
int FormatRecordTime(const SYSTEMTIME& time, char16_t* buffer, size_t capacity);
void ParseRecordTime(const char16_t* text, SYSTEMTIME* time);
// "%04d-%02d-%02d %02d:%02d:%02d" of the adapters; day of week and
// milliseconds 0.
bool ParseEwsTime(const char16_t* text, SYSTEMTIME* time);
// Appends the value's text when it carries tag.
void AppendPropString(std::u16string* text, ULONG tag, const SPropValue& value);
