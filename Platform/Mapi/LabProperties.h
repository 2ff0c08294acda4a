// The properties that the mail-store stand-in derives from the lab: folders,
// messages (from their .eml files), recipients and attachments.
#pragma once

#include <string>
#include <vector>

#include "Platform/Lab/LabModel.h"
#include "Platform/Lab/MessageContent.h"
#include "Platform/Mapi/PropertyBag.h"

namespace vq::mapi {

// Root folder: "Top of Information Store".
PropertyBag FolderProperties(const lab::Folder& folder);
// The listed properties; bodies are added by AddBodyProperties.
PropertyBag MessageProperties(const lab::Message& message);
// PR_BODY_W, PR_HTML with PR_INTERNET_CPID, and PR_RTF_COMPRESSED (the
// plain text as uncompressed RTF) from the message's content.
void AddBodyProperties(const lab::MessageContent& content, PropertyBag* bag);
// One row per To, Cc and Bcc recipient, in that order.
std::vector<PropertyBag> RecipientRows(const lab::Message& message);
// A row of the attachment table (no data); with content, also the data.
PropertyBag AttachmentProperties(const lab::AttachmentInfo& info, ULONG number, const lab::Attachment* content);

// Plain text as RTF, wrapped in the uncompressed form of PR_RTF_COMPRESSED.
std::string UncompressedRtf(const std::u16string& text);

}  // namespace vq::mapi
