/*
 * Moves folder and message details into the handles and records of the mail layer and reads some
 * of them back. Folder handles are reused or made on demand, while message records must already
 * exist. A record's path is built from its folder's full path, so the folder handle has to be set
 * up before its messages are filled.
 */
#include "ExchangeBackup/MailAccess/EwsHandleAccess.h"

#include <new>

#include "ExchangeBackup/ImageProc/Crc64.h"
#include "ExchangeBackup/MailAccess/MailMessageImpl.h"
#include "ExchangeBackup/MailAccess/MapiMailFolder.h"
#include "ExchangeBackup/MailAccess/MapiMailMessage.h"

namespace vq::mail {

MapiMailFolder* SetUpEwsFolderHandle(MailFolderImpl* folder, MapiMailFolder* handle, const std::u16string& name,
                                     const std::u16string& parentPath, uint64_t estimatedSize,
                                     const std::u16string& containerClass) {
  // A failed allocation gives null here instead of an exception, and the caller has to check for
  // it.
  if (handle == nullptr) handle = new (std::nothrow) MapiMailFolder(folder);
  if (handle == nullptr) return nullptr;
  handle->name = name;
  // Parent path "Box" and name "Inbox" give "Box\Inbox"; no check is made for a backslash already
  // at the end of the parent path.
  handle->fullPath = parentPath + u"\\" + name;
  handle->estimatedSize = estimatedSize;
  handle->containerClass = containerClass;
  return handle;
}

// A null handle reads as an empty text, so callers may pass on the result of a failed set-up.
std::u16string FolderFullPath(const MapiMailFolder* handle) { return handle ? handle->fullPath : u""; }
std::u16string FolderName(const MapiMailFolder* handle) { return handle ? handle->name : u""; }
std::u16string FolderContainerClass(const MapiMailFolder* handle) { return handle ? handle->containerClass : u""; }

void SetRecordPath(MapiMailMessage* record, const std::u16string& folderPath) { record->path = folderPath + u"\\"; }

void FillEwsRecord(MapiMailMessage* record, const std::u16string& folderPath,
                   const std::function<std::u16string(const char16_t*)>& attribute) {
  SetRecordPath(record, folderPath);
  ParseEwsTime(attribute(u"receivetime").c_str(), &record->deliveryTime);
  ParseEwsTime(attribute(u"submittime").c_str(), &record->submitTime);
  record->attachmentCount = 0;
  const std::u16string size = attribute(u"size");
  uint64_t bytes = 0;
  // Reading stops at the first character that is not a digit: "1200 KB" gives 1200, and an empty
  // text gives 0.
  for (char16_t c : size) {
    if (c < u'0' || c > u'9') break;
    bytes = bytes * 10 + static_cast<uint64_t>(c - u'0');
  }
  record->size = static_cast<uint32_t>(bytes);
  record->from = attribute(u"from");
  record->to = attribute(u"to");
  record->cc = attribute(u"cc");
  record->subject = attribute(u"subject");
  record->messageClass = attribute(u"class");
}

void SetRecordIdentity(MapiMailMessage* record, uint64_t identity) { record->identity = identity; }

std::u16string RecordMessageClass(const MapiMailMessage* record) { return record ? record->messageClass : u""; }

uint64_t EwsIdentity(const std::u16string& name) {
  std::string bytes;
  bytes.reserve(name.size() * 2);
  // Low byte first, whatever the byte order of the machine: "A" (0x0041) adds 41 00. A change here
  // would change the identity of each message already stored under this scheme.
  for (char16_t c : name) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  uint64_t crc = 0;
  Crc64Block(bytes.data(), static_cast<uint32_t>(bytes.size()), &crc);
  return crc;
}

}  // namespace vq::mail
