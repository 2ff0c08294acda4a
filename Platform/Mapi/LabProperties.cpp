#include "Platform/Mapi/LabProperties.h"

#include "Platform/Win32/WideText.h"

namespace vq::mapi {

namespace {

std::string Bytes(const lab::EntryId& id) { return std::string(id.begin(), id.end()); }

void PutLe32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::u16string Extension(const std::u16string& name) {
  size_t dot = name.rfind(u'.');
  return dot == std::u16string::npos ? std::u16string() : name.substr(dot);
}

}  // namespace

PropertyBag FolderProperties(const lab::Folder& folder) {
  PropertyBag bag;
  bag.SetBinary(PR_ENTRYID, Bytes(folder.entryId));
  bag.SetBinary(PR_RECORD_KEY, Bytes(folder.entryId));
  if (folder.parent) bag.SetBinary(PR_PARENT_ENTRYID, Bytes(folder.parent->entryId));
  bag.SetText(PR_DISPLAY_NAME_W, folder.parent ? folder.displayName : u"Top of Information Store");
  bag.SetLong(PR_OBJECT_TYPE, MAPI_FOLDER);
  bag.SetLong(PR_FOLDER_TYPE, 1);  // a generic folder
  bag.SetLong(PR_CONTENT_COUNT, static_cast<int32_t>(folder.messages.size()));
  bag.SetLong(PR_CONTENT_UNREAD, 0);
  bag.SetLong(PR_MESSAGE_SIZE, static_cast<int32_t>(static_cast<uint32_t>(folder.TotalMessageSize())));
  bag.SetBool(PR_SUBFOLDERS, !folder.children.empty());
  if (folder.hasContainerClass) bag.SetText(PR_CONTAINER_CLASS_W, folder.containerClass);
  if (!folder.comment.empty()) bag.SetText(PR_COMMENT_W, folder.comment);
  return bag;
}

PropertyBag MessageProperties(const lab::Message& m) {
  PropertyBag bag;
  bag.SetBinary(PR_ENTRYID, Bytes(m.entryId));
  bag.SetBinary(PR_RECORD_KEY, Bytes(m.entryId));
  if (m.folder) bag.SetBinary(PR_PARENT_ENTRYID, Bytes(m.folder->entryId));
  bag.SetLong(PR_OBJECT_TYPE, MAPI_MESSAGE);
  bag.SetText(PR_MESSAGE_CLASS_W, m.messageClass);
  bag.SetText(PR_SUBJECT_W, m.subject);
  if (!m.subjectPrefix.empty()) bag.SetText(PR_SUBJECT_PREFIX_W, m.subjectPrefix);
  bag.SetText(PR_NORMALIZED_SUBJECT_W, m.normalizedSubject);
  if (m.submitTime) bag.SetTime(PR_CLIENT_SUBMIT_TIME, m.submitTime);
  if (m.deliveryTime) {
    bag.SetTime(PR_MESSAGE_DELIVERY_TIME, m.deliveryTime);
    bag.SetTime(PR_CREATION_TIME, m.deliveryTime);
    bag.SetTime(PR_LAST_MODIFICATION_TIME, m.deliveryTime);
  }
  const lab::Address& from = m.from;
  bag.SetText(PR_SENT_REPRESENTING_NAME_W, from.name.empty() ? from.address : from.name);
  bag.SetText(PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, from.address);
  bag.SetText(PR_SENDER_NAME_W, m.sender.name.empty() ? m.sender.address : m.sender.name);
  bag.SetText(PR_SENDER_EMAIL_ADDRESS_W, m.sender.address);
  bag.SetText(PR_SENDER_ADDRTYPE_W, u"SMTP");
  bag.SetText(PR_DISPLAY_TO_W, m.displayTo);
  bag.SetText(PR_DISPLAY_CC_W, m.displayCc);
  bag.SetText(PR_DISPLAY_BCC_W, m.displayBcc);
  bag.SetLong(PR_MESSAGE_SIZE, static_cast<int32_t>(static_cast<uint32_t>(m.size)));
  bag.SetBool(PR_HASATTACH, !m.attachments.empty());
  bag.SetLong(PR_MESSAGE_FLAGS, static_cast<int32_t>(MSGFLAG_READ | (m.attachments.empty() ? 0 : MSGFLAG_HASATTACH)));
  bag.SetLong(PR_IMPORTANCE, m.importance);
  bag.SetLong(PR_MSG_EDITOR_FORMAT, m.hasHtmlBody ? 2 : 1);
  bag.SetLong(PR_ACCESS, 0x3F);
  bag.SetLong(PR_ACCESS_LEVEL, 1);
  if (!m.internetMessageId.empty()) bag.SetText(PR_INTERNET_MESSAGE_ID_W, m.internetMessageId);
  if (!m.transportHeaders.empty()) bag.SetText(PR_TRANSPORT_MESSAGE_HEADERS_W, m.transportHeaders);
  return bag;
}

std::string UncompressedRtf(const std::u16string& text) {
  std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\fromtext \\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\r\n\\f0 ";
  for (char16_t c : text) {
    if (c == u'\\' || c == u'{' || c == u'}') {
      rtf.push_back('\\');
      rtf.push_back(static_cast<char>(c));
    } else if (c == u'\n') {
      rtf += "\\par\r\n";
    } else if (c == u'\r') {
      continue;
    } else if (c < 0x80) {
      rtf.push_back(static_cast<char>(c));
    } else {
      rtf += "\\u" + std::to_string(static_cast<int16_t>(c)) + "?";
    }
  }
  rtf += "}";
  std::string out;
  PutLe32(&out, static_cast<uint32_t>(rtf.size() + 12));  // size after this field
  PutLe32(&out, static_cast<uint32_t>(rtf.size()));
  PutLe32(&out, 0x414C454Du);  // "MELA": not compressed
  PutLe32(&out, 0);
  return out + rtf;
}

void AddBodyProperties(const lab::MessageContent& content, PropertyBag* bag) {
  bag->SetText(PR_BODY_W, content.textBody);
  bag->SetBinary(PR_RTF_COMPRESSED, UncompressedRtf(content.textBody));
  if (!content.htmlBody.empty()) {
    bag->SetBinary(PR_HTML, content.htmlBody);
    bag->SetLong(PR_INTERNET_CPID, 65001);
  }
}

std::vector<PropertyBag> RecipientRows(const lab::Message& m) {
  std::vector<PropertyBag> rows;
  auto add = [&rows](const std::vector<lab::Address>& list, ULONG type) {
    for (const lab::Address& a : list) {
      PropertyBag row;
      row.SetLong(PR_ROWID, static_cast<int32_t>(rows.size()));
      row.SetLong(PR_RECIPIENT_TYPE, static_cast<int32_t>(type));
      row.SetLong(PR_OBJECT_TYPE, MAPI_MAILUSER);
      row.SetText(PR_DISPLAY_NAME_W, a.name.empty() ? a.address : a.name);
      row.SetText(PR_EMAIL_ADDRESS_W, a.address);
      row.SetText(PR_ADDRTYPE_W, u"SMTP");
      row.SetText(PR_SMTP_ADDRESS_W, a.address);
      rows.push_back(std::move(row));
    }
  };
  add(m.to, MAPI_TO);
  add(m.cc, MAPI_CC);
  add(m.bcc, MAPI_BCC);
  return rows;
}

PropertyBag AttachmentProperties(const lab::AttachmentInfo& info, ULONG number, const lab::Attachment* content) {
  PropertyBag bag;
  std::u16string name = info.fileName;
  if (name.empty()) name = info.embeddedMessage ? std::u16string(u"message.eml") : u"attachment" + VqAnsiToWide(std::to_string(number + 1));
  bag.SetLong(PR_ATTACH_NUM, static_cast<int32_t>(number));
  bag.SetLong(PR_OBJECT_TYPE, MAPI_ATTACH);
  bag.SetLong(PR_ATTACH_METHOD, ATTACH_BY_VALUE);
  bag.SetText(PR_ATTACH_LONG_FILENAME_W, name);
  bag.SetText(PR_ATTACH_FILENAME_W, name);
  bag.SetText(PR_DISPLAY_NAME_W, name);
  std::u16string extension = Extension(name);
  if (!extension.empty()) bag.SetText(PR_ATTACH_EXTENSION_W, extension);
  if (!info.mimeType.empty()) bag.SetText(PR_ATTACH_MIME_TAG_W, info.mimeType);
  if (!info.contentId.empty()) bag.SetText(PR_ATTACH_CONTENT_ID_W, info.contentId);
  bag.SetLong(PR_ATTACH_SIZE, static_cast<int32_t>(static_cast<uint32_t>(info.size)));
  bag.SetLong(PR_RENDERING_POSITION, -1);
  if (content) bag.SetBinary(PR_ATTACH_DATA_BIN, content->bytes);
  return bag;
}

}  // namespace vq::mapi
