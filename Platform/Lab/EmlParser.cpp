#include "Platform/Lab/EmlParser.h"

#include <gmime/gmime.h>

#include <cstring>
#include <mutex>
#include <utility>

#include "Platform/Lab/EmlFraming.h"
#include "Platform/Lab/LabText.h"
#include "Platform/Lab/LabTime.h"

namespace vq::lab {

namespace {

// Owns one GObject reference.
template <typename T>
class GRef {
 public:
  explicit GRef(T* object = nullptr) : object_(object) {}
  ~GRef() {
    if (object_) g_object_unref(object_);
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_;
};

// Owns a text that GLib allocated.
class GText {
 public:
  explicit GText(char* text) : text_(text) {}
  ~GText() { g_free(text_); }
  GText(const GText&) = delete;
  GText& operator=(const GText&) = delete;
  const char* get() const { return text_; }

 private:
  char* text_;
};

// GMime parses separate messages on separate threads (its objects are never
// shared here); GLib guards its own tables (types, quarks, slices) with
// futexes that the thread sanitizer does not see. Under the sanitizer the
// parses take turns, so that it checks the loader's own sharing and reports
// nothing of GLib's (the test script also has GLib's slices taken through
// malloc there, as a thread's slice cache is freed when the thread ends).
#if defined(__SANITIZE_THREAD__)
#define VQ_LAB_PARSES_TAKE_TURNS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VQ_LAB_PARSES_TAKE_TURNS 1
#endif
#endif

// Locked under the sanitizer, else an empty lock.
std::unique_lock<std::mutex> TakeParseTurn() {
#ifdef VQ_LAB_PARSES_TAKE_TURNS
  static std::mutex mutex;
  return std::unique_lock<std::mutex>(mutex);
#else
  return std::unique_lock<std::mutex>();
#endif
}

void InitGMime() {
  // GMime has to be initialised before its other functions are used; the flag lets several threads
  // make the first call at once.
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::u16string Text16(const char* utf8) { return utf8 ? ToUtf16(utf8) : std::u16string(); }

// Accepts null because a header lookup gives null for an absent header; absent and blank headers
// thus both come out as empty text.
std::string Trim(const char* text) {
  if (!text) return std::string();
  std::string out(text);
  const size_t begin = out.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::string();
  const size_t end = out.find_last_not_of(" \t\r\n");
  return out.substr(begin, end - begin + 1);
}

FileTime ToFileTime(GDateTime* date) {
  if (!date) return 0;
  // The Unix time counts whole seconds, so the microseconds are passed separately. A missing date
  // has already been answered with 0.
  return FileTimeFromUnix(g_date_time_to_unix(date), g_date_time_get_microsecond(date));
}

void AddAddresses(InternetAddressList* list, CompactList<Address>* out) {
  if (!list) return;
  const int count = internet_address_list_length(list);
  for (int i = 0; i < count; ++i) {
    InternetAddress* ia = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(ia)) {
      AddAddresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)), out);
    } else if (INTERNET_ADDRESS_IS_MAILBOX(ia)) {
      Address address;
      address.name = Text16(internet_address_get_name(ia));
      address.address = Text16(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia)));
      out->push_back(std::move(address));
    }
  }
}

// "RE: Plan" -> 4, the length of "RE: ": one to three letters, a colon and a
// blank.
uint8_t SubjectPrefixLength(const std::u16string& subject) {
  size_t letters = 0;
  while (letters < subject.size() && letters < 4) {
    const char16_t c = subject[letters];
    const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= 0xC0 && c <= 0x24F);
    if (!letter) break;
    ++letters;
  }
  if (letters >= 1 && letters <= 3 && letters + 1 < subject.size() && subject[letters] == u':' &&
      subject[letters + 1] == u' ') {
    return static_cast<uint8_t>(letters + 2);
  }
  return 0;
}

int32_t ReadImportance(GMimeObject* object) {
  const std::string importance = Trim(g_mime_object_get_header(object, "Importance"));
  if (g_ascii_strcasecmp(importance.c_str(), "high") == 0) return kImportanceHigh;
  if (g_ascii_strcasecmp(importance.c_str(), "low") == 0) return kImportanceLow;
  // An Importance header with any other text settles the answer as normal, and X-Priority is then
  // not looked at.
  if (!importance.empty()) return kImportanceNormal;
  const std::string priority = Trim(g_mime_object_get_header(object, "X-Priority"));
  if (!priority.empty()) {
    // The first character decides, so a value such as "1 (Highest)" also counts as high.
    if (priority[0] == '1' || priority[0] == '2') return kImportanceHigh;
    if (priority[0] == '4' || priority[0] == '5') return kImportanceLow;
  }
  return kImportanceNormal;
}

std::string DecodedBytes(GMimePart* part) {
  GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
  if (!wrapper) return std::string();
  GRef<GMimeStream> stream(g_mime_stream_mem_new());
  // Writing the wrapper out undoes the transfer encoding such as base64, so the result holds the
  // decoded bytes.
  g_mime_data_wrapper_write_to_stream(wrapper, stream.get());
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
  return std::string(reinterpret_cast<const char*>(array->data), array->len);
}

bool PartIsEmpty(GMimePart* part) {
  GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
  if (!wrapper) return true;
  GMimeStream* stream = g_mime_data_wrapper_get_stream(wrapper);
  return !stream || g_mime_stream_length(stream) == 0;
}

std::string SerialisedMessage(GMimeMessage* message) {
  GRef<GMimeStream> stream(g_mime_stream_mem_new());
  g_mime_object_write_to_stream(GMIME_OBJECT(message), nullptr, stream.get());
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
  // Copies the bytes, because the array belongs to the stream, which is released on return.
  return std::string(reinterpret_cast<const char*>(array->data), array->len);
}

std::u16string MimeType(GMimeObject* object) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (!type) return u"application/octet-stream";
  GText text(g_mime_content_type_get_mime_type(type));
  // Lower case lets VisitPart compare with "text/plain" and "text/html" directly, however the
  // message spells the type.
  return LowerCase(Text16(text.get()));
}

bool IsAttachmentDisposition(GMimeObject* object) {
  const char* disposition = g_mime_object_get_disposition(object);
  return disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
}

// One pass over the MIME tree: the body parts and the attachments, with the
// bytes when content is asked for.
struct PartWalk {
  bool wantContent = false;
  bool hasText = false;
  bool hasHtml = false;
  CompactList<AttachmentInfo>* infos = nullptr;
  // Null when wantContent is false, so VisitPart tests that flag before each use.
  MessageContent* content = nullptr;
};

// Declared ahead because VisitPart and ReadMessage call each other.
void ReadMessage(GMimeMessage* gmessage, Message* message, MessageContent* content);

// An attachment of the bytes given: listed, and with content when content
// is asked for.
void AddAttachment(PartWalk* walk, AttachmentInfo info, std::string bytes) {
  info.size = bytes.size();
  walk->infos->push_back(info);
  if (walk->wantContent) {
    Attachment attachment;
    attachment.info = std::move(info);
    attachment.bytes = std::move(bytes);
    walk->content->attachments.push_back(std::move(attachment));
  }
}

// A multipart without parts (its boundary never appears, is misspelt or
// missing): its text, kept by the parser as the prologue and epilogue, is
// the body as a mail reader shows it, or an attachment when the message has
// its body already.
void VisitPartlessMultipart(GMimeMultipart* multipart, PartWalk* walk) {
  std::string text;
  if (const char* prologue = g_mime_multipart_get_prologue(multipart)) text += prologue;
  if (const char* epilogue = g_mime_multipart_get_epilogue(multipart)) text += epilogue;
  if (text.empty()) return;
  if (!walk->hasText) {
    walk->hasText = true;
    if (walk->wantContent) walk->content->textBody = ToUtf16(text);
    return;
  }
  AttachmentInfo info;
  info.mimeType = u"text/plain";
  AddAttachment(walk, std::move(info), std::move(text));
}

void VisitPart(GMimeObject* /*parent*/, GMimeObject* part, gpointer data) {
  PartWalk* walk = static_cast<PartWalk*>(data);
  if (GMIME_IS_MULTIPART(part)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(part);
    if (g_mime_multipart_get_count(multipart) == 0) VisitPartlessMultipart(multipart, walk);
    return;
  }
  AttachmentInfo info;
  info.mimeType = MimeType(part);
  info.contentId = Text16(g_mime_object_get_content_id(part));
  const bool attachmentDisposition = IsAttachmentDisposition(part);
  info.inlinePart = !attachmentDisposition && !info.contentId.empty();
  if (GMIME_IS_MESSAGE_PART(part)) {
    info.embeddedMessage = true;
    info.fileName = Text16(g_mime_object_get_content_disposition_parameter(part, "filename"));
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
    Attachment attachment;
    if (inner) {
      attachment.bytes = SerialisedMessage(inner);
      if (walk->wantContent) {
        attachment.message = std::make_unique<EmbeddedMessage>();
        ReadMessage(inner, &attachment.message->properties, &attachment.message->content);
      }
    }
    info.size = attachment.bytes.size();
    walk->infos->push_back(info);
    if (walk->wantContent) {
      attachment.info = info;
      walk->content->attachments.push_back(std::move(attachment));
    }
    return;
  }
  if (!GMIME_IS_PART(part)) return;
  GMimePart* leaf = GMIME_PART(part);
  const char* fileName = g_mime_part_get_filename(leaf);
  const bool plain = info.mimeType == u"text/plain";
  const bool html = info.mimeType == u"text/html";
  const bool body = !attachmentDisposition && !fileName && GMIME_IS_TEXT_PART(part) &&
                    ((plain && !walk->hasText) || (html && !walk->hasHtml));
  // An empty text part without a name (a repeated boundary) holds nothing
  // to keep and takes no body's place.
  if (!fileName && GMIME_IS_TEXT_PART(part) && !attachmentDisposition && PartIsEmpty(leaf)) return;
  if (body) {
    if (plain) walk->hasText = true;
    if (html) walk->hasHtml = true;
    if (walk->wantContent) {
      GText text(g_mime_text_part_get_text(GMIME_TEXT_PART(part)));
      if (plain) walk->content->textBody = Text16(text.get());
      if (html) walk->content->htmlBody = text.get() ? text.get() : "";
    }
    return;
  }
  info.fileName = Text16(fileName);
  AddAttachment(walk, std::move(info), DecodedBytes(leaf));
}

// Fills the listed properties (and, when content is given, the content).
void ReadMessage(GMimeMessage* gmessage, Message* message, MessageContent* content) {
  GMimeObject* object = GMIME_OBJECT(gmessage);
  message->subject = Text16(g_mime_message_get_subject(gmessage));
  message->subjectPrefixLength = SubjectPrefixLength(message->subject);

  CompactList<Address> from;
  AddAddresses(g_mime_message_get_from(gmessage), &from);
  if (!from.empty()) message->from = from.front();
  CompactList<Address> sender;
  AddAddresses(g_mime_message_get_sender(gmessage), &sender);
  const bool sameSender =
      sender.empty() || (sender.front().name == message->from.name && sender.front().address == message->from.address);
  if (!sameSender) message->Rare().sender = sender.front();
  AddAddresses(g_mime_message_get_to(gmessage), &message->to);
  AddAddresses(g_mime_message_get_cc(gmessage), &message->cc);
  CompactList<Address> bcc, replyTo;
  AddAddresses(g_mime_message_get_bcc(gmessage), &bcc);
  AddAddresses(g_mime_message_get_reply_to(gmessage), &replyTo);
  if (!bcc.empty()) message->Rare().bcc = std::move(bcc);
  if (!replyTo.empty()) message->Rare().replyTo = std::move(replyTo);

  message->submitTime = ToFileTime(g_mime_message_get_date(gmessage));
  message->deliveryTime = message->submitTime;
  if (const char* received = g_mime_object_get_header(object, "Received")) {
    const char* semicolon = std::strrchr(received, ';');
    if (semicolon) {
      GDateTime* date = g_mime_utils_header_decode_date(semicolon + 1);
      if (date) {
        message->deliveryTime = ToFileTime(date);
        g_date_time_unref(date);
      }
    }
  }
  const std::string messageClass = Trim(g_mime_object_get_header(object, "X-Lab-Message-Class"));
  message->messageClass = messageClass.empty() ? u"IPM.Note" : ToUtf16(messageClass);
  if (const char* id = g_mime_message_get_message_id(gmessage)) {
    message->internetMessageId = u"<" + Text16(id) + u">";
  }
  const std::string inReplyTo = Trim(g_mime_object_get_header(object, "In-Reply-To"));
  const std::string references = Trim(g_mime_object_get_header(object, "References"));
  if (!inReplyTo.empty()) message->Rare().inReplyTo = ToUtf16(inReplyTo);
  if (!references.empty()) message->Rare().references = ToUtf16(references);
  message->importance = ReadImportance(object);
  if (content) {
    GText headers(g_mime_object_get_headers(object, nullptr));
    content->transportHeaders = Text16(headers.get());
  }

  PartWalk walk;
  walk.wantContent = content != nullptr;
  walk.infos = &message->attachments;
  walk.content = content;
  // The walk visits the top part too, then every part below it.
  g_mime_message_foreach(gmessage, VisitPart, &walk);
  message->hasTextBody = walk.hasText;
  message->hasHtmlBody = walk.hasHtml;
}

LabStatus Parse(const std::string& bytes, const std::string& file, Message* message, MessageContent* content) {
  const EmlFraming::Frame frame = EmlFraming::Find(bytes);
  if (!frame.ok) return LabStatus::Error(file, "", frame.reason);
  std::string reframed;
  const std::string& text = EmlFraming::Reframe(bytes, frame, &reframed) ? reframed : bytes;
  InitGMime();
  GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
  GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GRef<GMimeMessage> gmessage(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!gmessage) return LabStatus::Error(file, "", "not an RFC 5322 message (the MIME parser read no message)");
  ReadMessage(gmessage.get(), message, content);
  return LabStatus::Ok();
}

}  // namespace

LabStatus EmlParser::ReadProperties(const std::string& bytes, const std::string& file, Message* message) {
  const std::unique_lock<std::mutex> turn = TakeParseTurn();
  return Parse(bytes, file, message, nullptr);
}

LabStatus EmlParser::ReadContent(const std::string& bytes, const std::string& file, MessageContent* content) {
  const std::unique_lock<std::mutex> turn = TakeParseTurn();
  Message scratch;
  return Parse(bytes, file, &scratch, content);
}

}  // namespace vq::lab
