#include "Platform/Mapi/LabProperties.h"

#include <algorithm>
#include <cstdio>

#include "Platform/Lab/Lab.h"
#include "Platform/Mapi/MemoryTable.h"
#include "Platform/Mapi/PropValueCopy.h"
#include "Platform/Win32/WideText.h"

namespace vq::mapi {

namespace {

void PutLe32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::u16string Extension(const std::u16string& name) {
  size_t dot = name.rfind(u'.');
  return dot == std::u16string::npos ? std::u16string() : name.substr(dot);
}

const std::u16string& SmtpType() {
  static const std::u16string* const type = new std::u16string(u"SMTP");
  return *type;
}

// The values of one bag gathered first and set in one step, so that they
// share one block; the texts and bytes they point to are kept until then.
// With ids (ascending property ids), only the values of those ids are kept;
// Wants tells a caller whether a value is worth making. The values and
// texts of the makers below fit in the batch's own room; more go to the
// heap.
class ValueBatch {
 public:
  explicit ValueBatch(const std::vector<ULONG>* ids) : ids_(ids) {
    if (ids)
      for (ULONG id : *ids) idBits_ |= IdBit(id);
  }
  ValueBatch(const ValueBatch&) = delete;
  ValueBatch& operator=(const ValueBatch&) = delete;

  bool Wants(ULONG tag) const {
    if (!ids_) return true;
    // Most ids not asked for are told apart by their bit alone.
    return (idBits_ & IdBit(PROP_ID(tag))) != 0 && std::binary_search(ids_->begin(), ids_->end(), PROP_ID(tag));
  }

  void Long(ULONG tag, int32_t value) {
    if (Wants(tag)) Add(tag).Value.l = value;
  }
  void Bool(ULONG tag, bool value) {
    if (Wants(tag)) Add(tag).Value.b = value ? 1 : 0;
  }
  void Time(ULONG tag, uint64_t fileTime) {
    if (!Wants(tag)) return;
    SPropValue& v = Add(tag);
    v.Value.ft.dwLowDateTime = static_cast<DWORD>(fileTime);
    v.Value.ft.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
  }
  void Text(ULONG tag, std::u16string text) {
    if (!Wants(tag)) return;
    SPropValue& v = Add(tag);
    // Pointed to once every text is where it stays (see Bag).
    v.Value.lpszW = nullptr;
    v.dwAlignPad = kHeldText;
    if (textCount_ < kTextRoom)
      texts_[textCount_] = std::move(text);
    else
      moreTexts_.push_back(std::move(text));
    ++textCount_;
  }
  // A text of the model, which outlives the batch.
  void KeptText(ULONG tag, const std::u16string& text) {
    if (Wants(tag)) Add(tag).Value.lpszW = const_cast<char16_t*>(text.c_str());
  }
  // An entry id of the model, which outlives the batch.
  template <class Id>
  void KeptId(ULONG tag, const Id& id) {
    if (!Wants(tag)) return;
    SPropValue& v = Add(tag);
    v.Value.bin.cb = static_cast<ULONG>(id.size());
    v.Value.bin.lpb = const_cast<BYTE*>(reinterpret_cast<const BYTE*>(id.data()));
  }
  // Bytes that outlive the batch, not copied before the bag's own copy.
  void KeptBinary(ULONG tag, const std::string& bytes) {
    if (!Wants(tag)) return;
    SPropValue& v = Add(tag);
    v.Value.bin.cb = static_cast<ULONG>(bytes.size());
    v.Value.bin.lpb = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  }

  PropertyBag Bag() {
    Settle();
    PropertyBag bag;
    const size_t inRoom = std::min(count_, kRoom);
    bag.SetMany(static_cast<ULONG>(inRoom), values_);
    if (!moreValues_.empty()) bag.SetMany(static_cast<ULONG>(moreValues_.size()), moreValues_.data());
    return bag;
  }

  // What a table row of these values answers for the columns, made
  // without the bag.
  HRESULT Columns(const std::vector<ULONG>& columns, ULONG* count, LPSPropValue* values) {
    Settle();
    return ColumnValues(
        columns, [this](ULONG tag) { return Find(tag); }, count, values);
  }

  // What GetProps of the tags answers from the bag of these values, made
  // without the bag: the values' ids are each set once.
  HRESULT GetProps(const SPropTagArray& tags, ULONG* count, LPSPropValue* values) {
    Settle();
    constexpr size_t kOnStack = 32;
    const SPropValue* onStack[kOnStack];
    std::vector<const SPropValue*> onHeap;
    const SPropValue** found = onStack;
    if (tags.cValues > kOnStack) {
      onHeap.resize(tags.cValues);
      found = onHeap.data();
    }
    for (ULONG i = 0; i < tags.cValues; ++i) found[i] = Find(tags.aulPropTag[i]);
    bool missing = false;
    HRESULT hr = CopyFoundValues(tags.cValues, found, tags.aulPropTag, values, &missing);
    if (FAILED(hr)) return hr;
    *count = tags.cValues;
    return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
  }

 private:
  static constexpr size_t kRoom = 32;
  static constexpr size_t kTextRoom = 16;
  // Marks a value whose text the batch holds, until the bag is made.
  static constexpr ULONG kHeldText = 1;

  // Points the values at the texts the batch holds, now that they stay where
  // they are.
  void Settle() {
    if (settled_) return;
    settled_ = true;
    size_t text = 0;
    auto point = [&](SPropValue* values, size_t count) {
      for (size_t i = 0; i < count; ++i) {
        if (values[i].dwAlignPad != kHeldText) continue;
        values[i].dwAlignPad = 0;
        values[i].Value.lpszW =
            const_cast<char16_t*>(text < kTextRoom ? texts_[text].c_str() : moreTexts_[text - kTextRoom].c_str());
        ++text;
      }
    };
    point(values_, std::min(count_, kRoom));
    point(moreValues_.data(), moreValues_.size());
  }

  // The value of the tag's id when its type matches, as a bag finds it.
  const SPropValue* Find(ULONG tag) const {
    const SPropValue* value = nullptr;
    for (size_t i = 0; i < count_ && !value; ++i) {
      const SPropValue& v = i < kRoom ? values_[i] : moreValues_[i - kRoom];
      if (PROP_ID(v.ulPropTag) == PROP_ID(tag)) value = &v;
    }
    if (!value || (PROP_TYPE(tag) != PT_UNSPECIFIED && value->ulPropTag != tag)) return nullptr;
    return value;
  }

  SPropValue& Add(ULONG tag) {
    SPropValue* v;
    if (count_ < kRoom) {
      v = &values_[count_];
    } else {
      moreValues_.emplace_back();
      v = &moreValues_.back();
    }
    ++count_;
    *v = SPropValue{};
    v->ulPropTag = tag;
    return *v;
  }

  static uint64_t IdBit(ULONG id) { return uint64_t{1} << ((id ^ (id >> 6)) & 63); }

  const std::vector<ULONG>* ids_;
  uint64_t idBits_ = 0;  // IdBit of each of ids_
  SPropValue values_[kRoom];
  size_t count_ = 0;
  std::u16string texts_[kTextRoom];
  size_t textCount_ = 0;
  bool settled_ = false;
  std::vector<SPropValue> moreValues_;
  std::vector<std::u16string> moreTexts_;
};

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

namespace {

void AddFolderValues(const lab::Folder& folder, ValueBatch& bag) {
  bag.KeptId(PR_ENTRYID, folder.entryId);
  bag.KeptId(PR_RECORD_KEY, folder.entryId);
  if (folder.parent) bag.KeptId(PR_PARENT_ENTRYID, folder.parent->entryId);
  if (folder.parent)
    bag.KeptText(PR_DISPLAY_NAME_W, folder.displayName);
  else
    bag.Text(PR_DISPLAY_NAME_W, u"Top of Information Store");
  bag.Long(PR_OBJECT_TYPE, MAPI_FOLDER);
  bag.Long(PR_FOLDER_TYPE, 1);  // a generic folder
  bag.Long(PR_CONTENT_COUNT, static_cast<int32_t>(folder.messages.size()));
  bag.Long(PR_CONTENT_UNREAD, 0);
  if (bag.Wants(PR_MESSAGE_SIZE))
    bag.Long(PR_MESSAGE_SIZE, static_cast<int32_t>(static_cast<uint32_t>(folder.TotalMessageSize())));
  bag.Bool(PR_SUBFOLDERS, !folder.children.empty());
  if (folder.hasContainerClass) bag.KeptText(PR_CONTAINER_CLASS_W, folder.containerClass);
  if (!folder.comment.empty()) bag.KeptText(PR_COMMENT_W, folder.comment);
}

}  // namespace

PropertyBag FolderProperties(const lab::Folder& folder, const std::vector<ULONG>* ids) {
  ValueBatch bag(ids);
  AddFolderValues(folder, bag);
  return bag.Bag();
}

HRESULT FolderColumns(const lab::Folder& folder, const std::vector<ULONG>& ids, const std::vector<ULONG>& columns,
                      ULONG* count, LPSPropValue* values) {
  ValueBatch bag(&ids);
  AddFolderValues(folder, bag);
  return bag.Columns(columns, count, values);
}

namespace {

void AddMessageValues(const lab::Message& m, ValueBatch& bag) {
  bag.KeptId(PR_ENTRYID, m.entryId);
  bag.KeptId(PR_RECORD_KEY, m.entryId);
  if (m.folder) bag.KeptId(PR_PARENT_ENTRYID, m.folder->entryId);
  bag.Long(PR_OBJECT_TYPE, MAPI_MESSAGE);
  bag.KeptText(PR_MESSAGE_CLASS_W, m.messageClass);
  if (bag.Wants(PR_SUBJECT_W)) bag.Text(PR_SUBJECT_W, m.subject);
  if (m.subjectPrefixLength && bag.Wants(PR_SUBJECT_PREFIX_W)) bag.Text(PR_SUBJECT_PREFIX_W, m.SubjectPrefix());
  if (bag.Wants(PR_NORMALIZED_SUBJECT_W)) bag.Text(PR_NORMALIZED_SUBJECT_W, m.NormalizedSubject());
  if (m.submitTime) bag.Time(PR_CLIENT_SUBMIT_TIME, m.submitTime);
  if (m.deliveryTime) {
    bag.Time(PR_MESSAGE_DELIVERY_TIME, m.deliveryTime);
    bag.Time(PR_CREATION_TIME, m.deliveryTime);
    bag.Time(PR_LAST_MODIFICATION_TIME, m.modificationTime ? m.modificationTime : m.deliveryTime);
  }
  const lab::Address& from = m.from;
  if (bag.Wants(PR_SENT_REPRESENTING_NAME_W))
    bag.Text(PR_SENT_REPRESENTING_NAME_W, from.name.empty() ? from.address : from.name);
  if (bag.Wants(PR_SENT_REPRESENTING_EMAIL_ADDRESS_W)) bag.Text(PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, from.address);
  const lab::Address& sender = m.Sender();
  if (bag.Wants(PR_SENDER_NAME_W)) bag.Text(PR_SENDER_NAME_W, sender.name.empty() ? sender.address : sender.name);
  if (bag.Wants(PR_SENDER_EMAIL_ADDRESS_W)) bag.Text(PR_SENDER_EMAIL_ADDRESS_W, sender.address);
  bag.KeptText(PR_SENDER_ADDRTYPE_W, SmtpType());
  if (bag.Wants(PR_DISPLAY_TO_W)) bag.Text(PR_DISPLAY_TO_W, m.DisplayTo());
  if (bag.Wants(PR_DISPLAY_CC_W)) bag.Text(PR_DISPLAY_CC_W, m.DisplayCc());
  if (bag.Wants(PR_DISPLAY_BCC_W)) bag.Text(PR_DISPLAY_BCC_W, m.DisplayBcc());
  bag.Long(PR_MESSAGE_SIZE, static_cast<int32_t>(static_cast<uint32_t>(m.size)));
  bag.Bool(PR_HASATTACH, !m.attachments.empty());
  bag.Long(PR_MESSAGE_FLAGS, static_cast<int32_t>(MSGFLAG_READ | (m.attachments.empty() ? 0 : MSGFLAG_HASATTACH)));
  bag.Long(PR_IMPORTANCE, m.importance);
  bag.Long(PR_MSG_EDITOR_FORMAT, m.hasHtmlBody ? 2 : 1);
  bag.Long(PR_ACCESS, 0x3F);
  bag.Long(PR_ACCESS_LEVEL, 1);
  if (!m.internetMessageId.empty() && bag.Wants(PR_INTERNET_MESSAGE_ID_W))
    bag.Text(PR_INTERNET_MESSAGE_ID_W, m.internetMessageId);
}

}  // namespace

PropertyBag MessageProperties(const lab::Message& message, const std::vector<ULONG>* ids) {
  ValueBatch bag(ids);
  AddMessageValues(message, bag);
  return bag.Bag();
}

HRESULT MessageColumns(const lab::Message& message, const std::vector<ULONG>& ids, const std::vector<ULONG>& columns,
                       ULONG* count, LPSPropValue* values) {
  ValueBatch bag(&ids);
  AddMessageValues(message, bag);
  return bag.Columns(columns, count, values);
}

HRESULT GetMessageProperties(const lab::Message& message, const SPropTagArray& tags, ULONG* count,
                             LPSPropValue* values) {
  *count = 0;
  *values = nullptr;
  std::vector<ULONG> ids(tags.aulPropTag, tags.aulPropTag + tags.cValues);
  for (ULONG& id : ids) id = PROP_ID(id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  ValueBatch bag(&ids);
  AddMessageValues(message, bag);
  return bag.GetProps(tags, count, values);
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
      ValueBatch row(nullptr);
      row.Long(PR_ROWID, static_cast<int32_t>(rows.size()));
      row.Long(PR_RECIPIENT_TYPE, static_cast<int32_t>(type));
      row.Long(PR_OBJECT_TYPE, MAPI_MAILUSER);
      row.Text(PR_DISPLAY_NAME_W, a.name.empty() ? a.address : a.name);
      row.Text(PR_EMAIL_ADDRESS_W, a.address);
      row.KeptText(PR_ADDRTYPE_W, SmtpType());
      row.Text(PR_SMTP_ADDRESS_W, a.address);
      rows.push_back(row.Bag());
    }
  };
  add(m.to, MAPI_TO);
  add(m.cc, MAPI_CC);
  add(m.Bcc(), MAPI_BCC);
  return rows;
}

PropertyBag AttachmentProperties(const lab::AttachmentInfo& info, ULONG number, const lab::Attachment* content) {
  ValueBatch bag(nullptr);
  std::u16string name = info.fileName;
  if (name.empty())
    name = info.embeddedMessage ? std::u16string(u"message.eml")
                                : u"attachment" + VqAnsiToWide(std::to_string(number + 1));
  bag.Long(PR_ATTACH_NUM, static_cast<int32_t>(number));
  bag.Long(PR_OBJECT_TYPE, MAPI_ATTACH);
  bag.Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE);
  bag.Text(PR_ATTACH_LONG_FILENAME_W, name);
  bag.Text(PR_ATTACH_FILENAME_W, name);
  bag.Text(PR_DISPLAY_NAME_W, name);
  std::u16string extension = Extension(name);
  if (!extension.empty()) bag.Text(PR_ATTACH_EXTENSION_W, extension);
  if (!info.mimeType.empty()) bag.Text(PR_ATTACH_MIME_TAG_W, info.mimeType);
  if (!info.contentId.empty()) bag.Text(PR_ATTACH_CONTENT_ID_W, info.contentId);
  bag.Long(PR_ATTACH_SIZE, static_cast<int32_t>(static_cast<uint32_t>(info.size)));
  bag.Long(PR_RENDERING_POSITION, -1);
  if (content) bag.KeptBinary(PR_ATTACH_DATA_BIN, content->bytes);
  return bag.Bag();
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
  // Their ids, sorted once.
  static const std::vector<ULONG> ids = [] {
    std::vector<ULONG> sorted;
    for (ULONG listed : kListed) sorted.push_back(PROP_ID(listed));
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }();
  return std::binary_search(ids.begin(), ids.end(), PROP_ID(tag));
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
