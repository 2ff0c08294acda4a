// What the EWS mailbox, folder and message objects set on the handles and
// records of their bases, in one place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class MailFolderImpl;
class MapiMailFolder;
class MapiMailMessage;

namespace vq::mail {

// The folder's handle (the one its base made, else a new one) with its
// texts and size; null when there is none and memory is short.
MapiMailFolder* SetUpEwsFolderHandle(MailFolderImpl* folder, MapiMailFolder* handle, const std::u16string& name,
                                     const std::u16string& parentPath, uint64_t estimatedSize,
                                     const std::u16string& containerClass);
std::u16string FolderFullPath(const MapiMailFolder* handle);
std::u16string FolderName(const MapiMailFolder* handle);
std::u16string FolderContainerClass(const MapiMailFolder* handle);

// Fills an EWS message's record from the adapter's attributes: times through
// ParseEwsTime, attachment count 0, size cut to its low 32 bits, the texts
// as given; path = the folder's full path and one backslash.
void FillEwsRecord(MapiMailMessage* record, const std::u16string& folderPath,
                   const std::function<std::u16string(const char16_t*)>& attribute);
// Only the path (an object that did not answer its attributes).
void SetRecordPath(MapiMailMessage* record, const std::u16string& folderPath);
void SetRecordIdentity(MapiMailMessage* record, uint64_t identity);
std::u16string RecordMessageClass(const MapiMailMessage* record);

// The identity of an EWS message: the CRC-64 of the UTF-16LE bytes of its
// name, without terminator.
uint64_t EwsIdentity(const std::u16string& name);

}  // namespace vq::mail
