// The properties that the mail-store stand-in derives from the lab: folders,
// messages (from their .eml files), recipients and attachments.
#pragma once

#include <string>
#include <vector>

#include "Platform/Com/ComPtr.h"
#include "Platform/Lab/LabModel.h"
#include "Platform/Lab/MessageContent.h"
#include "Platform/Mapi/MemoryMessage.h"
#include "Platform/Mapi/PropertyBag.h"

namespace vq::lab {
class Lab;
}

namespace vq::mapi {

// Setters of one value each.
void PutLong(PropertyBag* bag, ULONG tag, int32_t value);
void PutBool(PropertyBag* bag, ULONG tag, bool value);
void PutTime(PropertyBag* bag, ULONG tag, uint64_t fileTime);
void PutText(PropertyBag* bag, ULONG tag, const std::u16string& value);
void PutAnsi(PropertyBag* bag, ULONG tag, const std::string& value);
void PutBinary(PropertyBag* bag, ULONG tag, const std::string& bytes);

// With ids (ascending property ids), a row or bag of only the properties of
// those ids, each as the whole one holds it.
// Root folder: "Top of Information Store".
PropertyBag FolderProperties(const lab::Folder& folder, const std::vector<ULONG>* ids = nullptr);
// A table row of FolderProperties for the columns, made without the bag
// (see MemoryTable::ColumnMaker); S_FALSE when a column asks for narrow
// text, which the bag's row converts.
HRESULT FolderColumns(const lab::Folder& folder, const std::vector<ULONG>& columns, ULONG* count, LPSPropValue* values);
// The listed properties of a message (no bodies).
PropertyBag MessageProperties(const lab::Message& message, const std::vector<ULONG>* ids = nullptr);
// The same for MessageProperties.
HRESULT MessageColumns(const lab::Message& message, const std::vector<ULONG>& columns, ULONG* count,
                       LPSPropValue* values);
// GetProps of the tags over MessageProperties, made without the bag.
HRESULT GetMessageProperties(const lab::Message& message, const SPropTagArray& tags, ULONG* count,
                             LPSPropValue* values);
// PR_TRANSPORT_MESSAGE_HEADERS_W, PR_BODY_W, PR_RTF_COMPRESSED (the plain
// text as uncompressed RTF), and PR_HTML with PR_INTERNET_CPID when the
// message has an HTML body.
void AddBodyProperties(const lab::MessageContent& content, PropertyBag* bag);
// One row per To, Cc and Bcc recipient, in that order.
std::vector<PropertyBag> RecipientRows(const lab::Message& message);
// A row of the attachment table; with content, also the data.
PropertyBag AttachmentProperties(const lab::AttachmentInfo& info, ULONG number, const lab::Attachment* content);
// Whether the property's id is one of MessageProperties: the model answers
// it (its absence too) without the message's content.
bool IsListedProperty(ULONG tag);
// Fills a message in memory that holds the lab message's listed properties
// with its bodies, recipients and attachments.
HRESULT FillContent(const lab::Message& message, const lab::MessageContent& content, MemoryMessage* target);
// A message in memory with the lab message's listed properties and its
// content: what a copy of the message reads. MAPI_E_CORRUPT_DATA when its
// file cannot be read.
HRESULT MakeReadyMessage(const lab::Lab& lab, const lab::Message& message, vq::com::ComPtr<MemoryMessage>* made);

// Plain text as RTF, wrapped in the uncompressed form of PR_RTF_COMPRESSED.
std::string UncompressedRtf(const std::u16string& text);

}  // namespace vq::mapi
