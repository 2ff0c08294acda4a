#include "Platform/Lab/MessageCodec.h"

#include "Platform/Lab/LabText.h"
#include "Platform/Lab/LeFields.h"

namespace vq::lab {

namespace {

constexpr uint8_t kFormat = 2;

class Writer : public LeWriter {
 public:
  void Text(const std::u16string& text) { LeWriter::Text(ToUtf8(text)); }
  void Addresses(const CompactList<Address>& list) {
    Le(list.size(), 4);
    for (const Address& a : list) {
      Text(a.name);
      Text(a.address);
    }
  }
};

class Reader : public LeReader {
 public:
  explicit Reader(std::string_view bytes) : LeReader(bytes) {}
  bool Text(std::u16string* text) {
    std::string utf8;
    if (!LeReader::Text(&utf8)) return false;
    *text = ToUtf16(utf8);
    return true;
  }
  bool Text(CompactText* text) {
    std::u16string utf16;
    if (!Text(&utf16)) return false;
    *text = CompactText(utf16);
    return true;
  }
  bool Addresses(CompactList<Address>* list) {
    uint64_t count = 0;
    if (!Le(4, &count) || count > Left()) return false;
    list->resize(static_cast<size_t>(count));
    for (Address& a : *list) {
      if (!Text(&a.name) || !Text(&a.address)) return false;
    }
    return true;
  }
};

}  // namespace

std::string MessageCodec::Encode(const Message& m) { return Encode(m, m.deliveryTime); }

std::string MessageCodec::Encode(const Message& m, FileTime deliveryTime) {
  Writer w;
  w.Le(kFormat, 1);
  w.Text(m.subject);
  w.Le(m.subjectPrefixLength, 1);
  w.Text(m.from.name);
  w.Text(m.from.address);
  const Address& sender = m.rare ? m.rare->sender : Address();
  w.Text(sender.name);
  w.Text(sender.address);
  w.Addresses(m.to);
  w.Addresses(m.cc);
  w.Addresses(m.Bcc());
  w.Addresses(m.ReplyTo());
  w.Le(m.submitTime, 8);
  w.Le(deliveryTime, 8);
  w.Text(m.messageClass.str());
  w.Text(m.internetMessageId);
  w.Text(m.InReplyTo());
  w.Text(m.References());
  w.Le(static_cast<uint32_t>(m.importance), 4);
  w.Le((m.hasTextBody ? 1 : 0) | (m.hasHtmlBody ? 2 : 0), 1);
  w.Le(m.attachments.size(), 4);
  for (const AttachmentInfo& a : m.attachments) {
    w.Text(a.fileName);
    w.Text(a.mimeType);
    w.Text(a.contentId);
    w.Le(a.size, 8);
    w.Le((a.inlinePart ? 1 : 0) | (a.embeddedMessage ? 2 : 0), 1);
  }
  w.Text(ToUtf16(m.Unreadable()));
  return std::move(w.out());
}

bool MessageCodec::Decode(std::string_view bytes, Message* m) {
  Reader r(bytes);
  uint64_t format = 0, prefix = 0, submit = 0, delivery = 0, importance = 0, flags = 0, count = 0;
  std::u16string unreadable, messageClass;
  MessageRarities rare;
  if (!r.Le(1, &format) || format != kFormat || !r.Text(&m->subject) || !r.Le(1, &prefix) ||
      prefix > m->subject.size() || !r.Text(&m->from.name) || !r.Text(&m->from.address) || !r.Text(&rare.sender.name) ||
      !r.Text(&rare.sender.address) || !r.Addresses(&m->to) || !r.Addresses(&m->cc) || !r.Addresses(&rare.bcc) ||
      !r.Addresses(&rare.replyTo) || !r.Le(8, &submit) || !r.Le(8, &delivery) || !r.Text(&messageClass) ||
      !r.Text(&m->internetMessageId) || !r.Text(&rare.inReplyTo) || !r.Text(&rare.references) ||
      !r.Le(4, &importance) || !r.Le(1, &flags) || !r.Le(4, &count) || count > bytes.size()) {
    return false;
  }
  m->messageClass = messageClass;
  m->subjectPrefixLength = static_cast<uint8_t>(prefix);
  m->submitTime = submit;
  m->deliveryTime = delivery;
  m->importance = static_cast<int32_t>(importance);
  m->hasTextBody = (flags & 1) != 0;
  m->hasHtmlBody = (flags & 2) != 0;
  m->attachments.resize(static_cast<size_t>(count));
  for (AttachmentInfo& a : m->attachments) {
    uint64_t size = 0, attachmentFlags = 0;
    if (!r.Text(&a.fileName) || !r.Text(&a.mimeType) || !r.Text(&a.contentId) || !r.Le(8, &size) ||
        !r.Le(1, &attachmentFlags)) {
      return false;
    }
    a.size = size;
    a.inlinePart = (attachmentFlags & 1) != 0;
    a.embeddedMessage = (attachmentFlags & 2) != 0;
  }
  if (!r.Text(&unreadable) || r.Left() != 0) return false;
  rare.unreadable = ToUtf8(unreadable);
  m->rare.reset();
  if (!rare.sender.name.empty() || !rare.sender.address.empty() || !rare.bcc.empty() || !rare.replyTo.empty() ||
      !rare.inReplyTo.empty() || !rare.references.empty() || !rare.unreadable.empty()) {
    m->rare = std::make_unique<MessageRarities>(std::move(rare));
  }
  return true;
}

}  // namespace vq::lab
