#include "Platform/Mapi/LabProperties.h"

#include <cstdio>

#include "Platform/Lab/Lab.h"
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

void PutLong(PropertyBag* bag, ULONG tag, int32_t value) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.l = value;
  bag->Set(v);
}

void PutBool(PropertyBag* bag, ULONG tag, bool value) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.b = value ? 1 : 0;
  bag->Set(v);
}

void PutTime(PropertyBag* bag, ULONG tag, uint64_t fileTime) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.ft.dwLowDateTime = static_cast<DWORD>(fileTime);
  v.Value.ft.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
  bag->Set(v);
}

void PutText(PropertyBag* bag, ULONG tag, const std::u16string& value) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.lpszW = const_cast<char16_t*>(value.c_str());
  bag->Set(v);
}

void PutAnsi(PropertyBag* bag, ULONG tag, const std::string& value) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.lpszA = const_cast<char*>(value.c_str());
  bag->Set(v);
}

void PutBinary(PropertyBag* bag, ULONG tag, const std::string& bytes) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.bin.cb = static_cast<ULONG>(bytes.size());
  v.Value.bin.lpb = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  bag->Set(v);
}

PropertyBag FolderProperties(const lab::Folder& folder) {
  PropertyBag bag;
  PutBinary(&bag, PR_ENTRYID, Bytes(folder.entryId));
  PutBinary(&bag, PR_RECORD_KEY, Bytes(folder.entryId));
  if (folder.parent) PutBinary(&bag, PR_PARENT_ENTRYID, Bytes(folder.parent->entryId));
  PutText(&bag, PR_DISPLAY_NAME_W, folder.parent ? folder.displayName : u"Top of Information Store");
  PutLong(&bag, PR_OBJECT_TYPE, MAPI_FOLDER);
  PutLong(&bag, PR_FOLDER_TYPE, 1);  // a generic folder
  PutLong(&bag, PR_CONTENT_COUNT, static_cast<int32_t>(folder.messages.size()));
  PutLong(&bag, PR_CONTENT_UNREAD, 0);
  PutLong(&bag, PR_MESSAGE_SIZE, static_cast<int32_t>(static_cast<uint32_t>(folder.TotalMessageSize())));
  PutBool(&bag, PR_SUBFOLDERS, !folder.children.empty());
  if (folder.hasContainerClass) PutText(&bag, PR_CONTAINER_CLASS_W, folder.containerClass);
  if (!folder.comment.empty()) PutText(&bag, PR_COMMENT_W, folder.comment);
  return bag;
}

PropertyBag MessageProperties(const lab::Message& m) {
  PropertyBag bag;
  PutBinary(&bag, PR_ENTRYID, Bytes(m.entryId));
  PutBinary(&bag, PR_RECORD_KEY, Bytes(m.entryId));
  if (m.folder) PutBinary(&bag, PR_PARENT_ENTRYID, Bytes(m.folder->entryId));
  PutLong(&bag, PR_OBJECT_TYPE, MAPI_MESSAGE);
  PutText(&bag, PR_MESSAGE_CLASS_W, m.messageClass);
  PutText(&bag, PR_SUBJECT_W, m.subject);
  if (m.subjectPrefixLength) PutText(&bag, PR_SUBJECT_PREFIX_W, m.SubjectPrefix());
  PutText(&bag, PR_NORMALIZED_SUBJECT_W, m.NormalizedSubject());
  if (m.submitTime) PutTime(&bag, PR_CLIENT_SUBMIT_TIME, m.submitTime);
  if (m.deliveryTime) {
    PutTime(&bag, PR_MESSAGE_DELIVERY_TIME, m.deliveryTime);
    PutTime(&bag, PR_CREATION_TIME, m.deliveryTime);
    PutTime(&bag, PR_LAST_MODIFICATION_TIME, m.modificationTime ? m.modificationTime : m.deliveryTime);
  }
  const lab::Address& from = m.from;
  PutText(&bag, PR_SENT_REPRESENTING_NAME_W, from.name.empty() ? from.address : from.name);
  PutText(&bag, PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, from.address);
  const lab::Address& sender = m.Sender();
  PutText(&bag, PR_SENDER_NAME_W, sender.name.empty() ? sender.address : sender.name);
  PutText(&bag, PR_SENDER_EMAIL_ADDRESS_W, sender.address);
  PutText(&bag, PR_SENDER_ADDRTYPE_W, u"SMTP");
  PutText(&bag, PR_DISPLAY_TO_W, m.DisplayTo());
  PutText(&bag, PR_DISPLAY_CC_W, m.DisplayCc());
  PutText(&bag, PR_DISPLAY_BCC_W, m.DisplayBcc());
  PutLong(&bag, PR_MESSAGE_SIZE, static_cast<int32_t>(static_cast<uint32_t>(m.size)));
  PutBool(&bag, PR_HASATTACH, !m.attachments.empty());
  PutLong(&bag, PR_MESSAGE_FLAGS, static_cast<int32_t>(MSGFLAG_READ | (m.attachments.empty() ? 0 : MSGFLAG_HASATTACH)));
  PutLong(&bag, PR_IMPORTANCE, m.importance);
  PutLong(&bag, PR_MSG_EDITOR_FORMAT, m.hasHtmlBody ? 2 : 1);
  PutLong(&bag, PR_ACCESS, 0x3F);
  PutLong(&bag, PR_ACCESS_LEVEL, 1);
  if (!m.internetMessageId.empty()) PutText(&bag, PR_INTERNET_MESSAGE_ID_W, m.internetMessageId);
  return bag;
}

std::string UncompressedRtf(const std::u16string& text) {
  static const char kPrologue[] =
      "{\\rtf1\\ansi\\ansicpg1252\\fromtext \\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\r\n\\f0 ";
  constexpr size_t kHeader = 16;  // the four 32-bit fields before the text
  std::string out(kHeader, '\0');
  out.reserve(kHeader + sizeof kPrologue + text.size() + text.size() / 8 + 16);
  out.append(kPrologue, sizeof kPrologue - 1);
  for (char16_t c : text) {
    if (c == u'\\' || c == u'{' || c == u'}') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == u'\n') {
      out.append("\\par\r\n", 6);
    } else if (c == u'\r') {
      continue;
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      char escaped[16];
      const int length = std::snprintf(escaped, sizeof escaped, "\\u%d?", static_cast<int>(static_cast<int16_t>(c)));
      out.append(escaped, static_cast<size_t>(length));
    }
  }
  out.push_back('}');
  const uint32_t rtfSize = static_cast<uint32_t>(out.size() - kHeader);
  std::string header;
  PutLe32(&header, rtfSize + 12);  // size after this field
  PutLe32(&header, rtfSize);
  PutLe32(&header, 0x414C454Du);  // "MELA": not compressed
  PutLe32(&header, 0);
  out.replace(0, kHeader, header);
  return out;
}

void AddBodyProperties(const lab::MessageContent& content, PropertyBag* bag) {
  if (!content.transportHeaders.empty()) PutText(bag, PR_TRANSPORT_MESSAGE_HEADERS_W, content.transportHeaders);
  PutText(bag, PR_BODY_W, content.textBody);
  PutBinary(bag, PR_RTF_COMPRESSED, UncompressedRtf(content.textBody));
  if (!content.htmlBody.empty()) {
    PutBinary(bag, PR_HTML, content.htmlBody);
    PutLong(bag, PR_INTERNET_CPID, 65001);
  }
}

std::vector<PropertyBag> RecipientRows(const lab::Message& m) {
  std::vector<PropertyBag> rows;
  auto add = [&rows](const lab::CompactList<lab::Address>& list, ULONG type) {
    for (const lab::Address& a : list) {
      PropertyBag row;
      PutLong(&row, PR_ROWID, static_cast<int32_t>(rows.size()));
      PutLong(&row, PR_RECIPIENT_TYPE, static_cast<int32_t>(type));
      PutLong(&row, PR_OBJECT_TYPE, MAPI_MAILUSER);
      PutText(&row, PR_DISPLAY_NAME_W, a.name.empty() ? a.address : a.name);
      PutText(&row, PR_EMAIL_ADDRESS_W, a.address);
      PutText(&row, PR_ADDRTYPE_W, u"SMTP");
      PutText(&row, PR_SMTP_ADDRESS_W, a.address);
      rows.push_back(std::move(row));
    }
  };
  add(m.to, MAPI_TO);
  add(m.cc, MAPI_CC);
  add(m.Bcc(), MAPI_BCC);
  return rows;
}

PropertyBag AttachmentProperties(const lab::AttachmentInfo& info, ULONG number, const lab::Attachment* content) {
  PropertyBag bag;
  std::u16string name = info.fileName;
  if (name.empty())
    name = info.embeddedMessage ? std::u16string(u"message.eml")
                                : u"attachment" + VqAnsiToWide(std::to_string(number + 1));
  PutLong(&bag, PR_ATTACH_NUM, static_cast<int32_t>(number));
  PutLong(&bag, PR_OBJECT_TYPE, MAPI_ATTACH);
  PutLong(&bag, PR_ATTACH_METHOD, ATTACH_BY_VALUE);
  PutText(&bag, PR_ATTACH_LONG_FILENAME_W, name);
  PutText(&bag, PR_ATTACH_FILENAME_W, name);
  PutText(&bag, PR_DISPLAY_NAME_W, name);
  std::u16string extension = Extension(name);
  if (!extension.empty()) PutText(&bag, PR_ATTACH_EXTENSION_W, extension);
  if (!info.mimeType.empty()) PutText(&bag, PR_ATTACH_MIME_TAG_W, info.mimeType);
  if (!info.contentId.empty()) PutText(&bag, PR_ATTACH_CONTENT_ID_W, info.contentId);
  PutLong(&bag, PR_ATTACH_SIZE, static_cast<int32_t>(static_cast<uint32_t>(info.size)));
  PutLong(&bag, PR_RENDERING_POSITION, -1);
  if (content) PutBinary(&bag, PR_ATTACH_DATA_BIN, content->bytes);
  return bag;
}

bool IsListedProperty(ULONG tag) {
  static const ULONG kListed[] = {PR_ENTRYID,
                                  PR_RECORD_KEY,
                                  PR_PARENT_ENTRYID,
                                  PR_OBJECT_TYPE,
                                  PR_MESSAGE_CLASS_W,
                                  PR_SUBJECT_W,
                                  PR_SUBJECT_PREFIX_W,
                                  PR_NORMALIZED_SUBJECT_W,
                                  PR_CLIENT_SUBMIT_TIME,
                                  PR_MESSAGE_DELIVERY_TIME,
                                  PR_CREATION_TIME,
                                  PR_LAST_MODIFICATION_TIME,
                                  PR_SENT_REPRESENTING_NAME_W,
                                  PR_SENT_REPRESENTING_EMAIL_ADDRESS_W,
                                  PR_SENDER_NAME_W,
                                  PR_SENDER_EMAIL_ADDRESS_W,
                                  PR_SENDER_ADDRTYPE_W,
                                  PR_DISPLAY_TO_W,
                                  PR_DISPLAY_CC_W,
                                  PR_DISPLAY_BCC_W,
                                  PR_MESSAGE_SIZE,
                                  PR_HASATTACH,
                                  PR_MESSAGE_FLAGS,
                                  PR_IMPORTANCE,
                                  PR_MSG_EDITOR_FORMAT,
                                  PR_ACCESS,
                                  PR_ACCESS_LEVEL,
                                  PR_INTERNET_MESSAGE_ID_W};
  for (ULONG listed : kListed) {
    if (PROP_ID(listed) == PROP_ID(tag)) return true;
  }
  return false;
}

HRESULT FillContent(const lab::Message& message, const lab::MessageContent& content, MemoryMessage* target) {
  PropertyBag props;
  AddBodyProperties(content, &props);
  for (ULONG tag : props.Tags()) {
    HRESULT hr = target->Props().Set(*props.Find(tag));
    if (FAILED(hr)) return hr;
  }
  for (PropertyBag& row : RecipientRows(message)) target->Recipients().push_back(std::move(row));
  for (size_t i = 0; i < message.attachments.size() && i < content.attachments.size(); ++i) {
    MemoryAttach* attach = target->AddAttachment();
    PropertyBag attached = AttachmentProperties(message.attachments[i], static_cast<ULONG>(i), &content.attachments[i]);
    for (ULONG tag : attached.Tags()) {
      if (PROP_ID(tag) == PROP_ID(PR_ATTACH_NUM)) continue;
      HRESULT hr = attach->Props().Set(*attached.Find(tag));
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

HRESULT MakeReadyMessage(const lab::Lab& lab, const lab::Message& message, vq::com::ComPtr<MemoryMessage>* made) {
  made->Reset();
  lab::MessageContent content;
  if (!lab.ReadMessageContent(message, &content).ok()) return MAPI_E_CORRUPT_DATA;
  auto ready = vq::com::ComPtr<MemoryMessage>::Adopt(new MemoryMessage());
  // As FillContent over the listed properties, each value made once, in
  // place.
  PropertyBag props = MessageProperties(message);
  AddBodyProperties(content, &props);
  ready->Props() = std::move(props);
  for (PropertyBag& row : RecipientRows(message)) ready->Recipients().push_back(std::move(row));
  for (size_t i = 0; i < message.attachments.size() && i < content.attachments.size(); ++i) {
    MemoryAttach* attach = ready->AddAttachment();
    const SPropValue number = *attach->Props().Find(PR_ATTACH_NUM);
    attach->Props() = AttachmentProperties(message.attachments[i], static_cast<ULONG>(i), &content.attachments[i]);
    HRESULT hr = attach->Props().Set(number);
    if (FAILED(hr)) return hr;
  }
  *made = std::move(ready);
  return S_OK;
}

}  // namespace vq::mapi
