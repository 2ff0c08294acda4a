#include "Platform/Mapi/LabProperties.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Platform/Lab/Lab.h"
#include "Platform/Mapi/MemoryTable.h"
#include "Platform/Mapi/PropValueCopy.h"
#include "Platform/Win32/WideText.h"

namespace vq::mapi {

namespace {

// Shifting makes the byte order independent of the host: 0x0000010C is appended as 0C 01 00 00.
void PutLe32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Keeps the dot and cuts at the last one: "notes.tar.gz" gives ".gz". A name without a dot gives
// an empty string, which AttachmentProperties takes as no extension.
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
  // Bytes that outlive the batch.
  void KeptBytes(ULONG tag, const BYTE* bytes, size_t size) {
    if (!Wants(tag)) return;
    SPropValue& v = Add(tag);
    v.Value.bin.cb = static_cast<ULONG>(size);
    v.Value.bin.lpb = const_cast<BYTE*>(bytes);
  }
  // Bytes that outlive the batch, not copied before the bag's own copy.
  void KeptBinary(ULONG tag, const std::string& bytes) {
    KeptBytes(tag, reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());
  }

  PropertyBag Bag() {
    Settle();
    PropertyBag bag;
    const size_t inRoom = std::min(count_, kRoom);
    bag.SetMany(static_cast<ULONG>(inRoom), values_);
    if (!moreValues_.empty()) bag.SetMany(static_cast<ULONG>(moreValues_.size()), moreValues_.data());
    return bag;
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

// FILETIME holds two 32-bit halves: 0x0000000500000007 becomes high 5 and low 7.
void PutTime(PropertyBag* bag, ULONG tag, uint64_t fileTime) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.ft.dwLowDateTime = static_cast<DWORD>(fileTime);
  v.Value.ft.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
  bag->Set(v);
}

// The cast is needed because SPropValue has a non-const pointer. No length goes with it, so the
// text ends at its first null character.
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

// The length travels in cb, so the bytes may contain zeros, which entry ids and attachment data
// often do.
void PutBinary(PropertyBag* bag, ULONG tag, const std::string& bytes) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.bin.cb = static_cast<ULONG>(bytes.size());
  v.Value.bin.lpb = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  bag->Set(v);
}

namespace {

// One listed value of a folder or message as the model holds it: a number, bytes or
// a text of the model, a part of a compact text, or a list's shown names.
struct ModelValue {
  enum Kind { kLong, kBool, kTime, kBytes, kWide, kPart, kList };
  ULONG tag = 0;  // the value's own tag
  Kind kind = kLong;
  int32_t number = 0;
  uint64_t time = 0;
  const BYTE* bytes = nullptr;
  size_t size = 0;                         // bytes, or the part's unit count
  const std::u16string* wide = nullptr;    // kWide
  const lab::CompactText* part = nullptr;  // kPart: size units from begin
  size_t begin = 0;
  const lab::CompactList<lab::Address>* list = nullptr;       // kList
  std::u16string (lab::Message::*display)() const = nullptr;  // the list's text, as the model makes it
};

// Setters of a ModelValue; each returns true (the value is there).
bool SetNumber(ModelValue* v, ULONG tag, ModelValue::Kind kind, int32_t n) {
  v->tag = tag;
  v->kind = kind;
  v->number = n;
  return true;
}

bool SetTime(ModelValue* v, ULONG tag, uint64_t t) {
  v->tag = tag;
  v->kind = ModelValue::kTime;
  v->time = t;
  return true;
}

template <class Id>
bool SetBytes(ModelValue* v, ULONG tag, const Id& id) {
  v->tag = tag;
  v->kind = ModelValue::kBytes;
  v->bytes = reinterpret_cast<const BYTE*>(id.data());
  v->size = id.size();
  return true;
}

bool SetWide(ModelValue* v, ULONG tag, const std::u16string& text) {
  v->tag = tag;
  v->kind = ModelValue::kWide;
  v->wide = &text;
  return true;
}

const std::u16string& RootFolderName() {
  static const std::u16string* const name = new std::u16string(u"Top of Information Store");
  return *name;
}

// Tags in ascending id order: a bag takes values in that order at its end,
// without moving any (PropertyBag::SetMany).
template <size_t N>
struct TagsById {
  ULONG tags[N] = {};
  constexpr explicit TagsById(const ULONG (&in)[N]) {
    for (size_t i = 0; i < N; ++i) {
      size_t at = i;
      for (; at > 0 && PROP_ID(tags[at - 1]) > PROP_ID(in[i]); --at) tags[at] = tags[at - 1];
      tags[at] = in[i];
    }
  }
};

// The folder tags.
constexpr ULONG kFolderTags[] = {PR_ENTRYID,      PR_RECORD_KEY,  PR_PARENT_ENTRYID,    PR_DISPLAY_NAME_W,
                                 PR_OBJECT_TYPE,  PR_FOLDER_TYPE, PR_CONTENT_COUNT,     PR_CONTENT_UNREAD,
                                 PR_MESSAGE_SIZE, PR_SUBFOLDERS,  PR_CONTAINER_CLASS_W, PR_COMMENT_W};

// The value of the folder's property of this id; false when the folder has
// none.
bool FolderValueOf(const lab::Folder& f, ULONG id, ModelValue* v) {
  switch (id) {
    case PROP_ID(PR_ENTRYID): return SetBytes(v, PR_ENTRYID, f.entryId);
    case PROP_ID(PR_RECORD_KEY): return SetBytes(v, PR_RECORD_KEY, f.entryId);
    case PROP_ID(PR_PARENT_ENTRYID): return f.parent && SetBytes(v, PR_PARENT_ENTRYID, f.parent->entryId);
    case PROP_ID(PR_DISPLAY_NAME_W): return SetWide(v, PR_DISPLAY_NAME_W, f.parent ? f.displayName : RootFolderName());
    case PROP_ID(PR_OBJECT_TYPE): return SetNumber(v, PR_OBJECT_TYPE, ModelValue::kLong, MAPI_FOLDER);
    case PROP_ID(PR_FOLDER_TYPE): return SetNumber(v, PR_FOLDER_TYPE, ModelValue::kLong, 1);  // a generic folder
    case PROP_ID(PR_CONTENT_COUNT):
      return SetNumber(v, PR_CONTENT_COUNT, ModelValue::kLong, static_cast<int32_t>(f.messages.size()));
    case PROP_ID(PR_CONTENT_UNREAD): return SetNumber(v, PR_CONTENT_UNREAD, ModelValue::kLong, 0);
    case PROP_ID(PR_MESSAGE_SIZE):
      return SetNumber(v, PR_MESSAGE_SIZE, ModelValue::kLong,
                       static_cast<int32_t>(static_cast<uint32_t>(f.TotalMessageSize())));
    case PROP_ID(PR_SUBFOLDERS): return SetNumber(v, PR_SUBFOLDERS, ModelValue::kBool, f.children.empty() ? 0 : 1);
    case PROP_ID(PR_CONTAINER_CLASS_W):
      return f.hasContainerClass && SetWide(v, PR_CONTAINER_CLASS_W, f.containerClass);
    case PROP_ID(PR_COMMENT_W): return !f.comment.empty() && SetWide(v, PR_COMMENT_W, f.comment);
    default: return false;
  }
}

// The units a value's text takes, without its end; the text is written
// when out is given. A list shows each address's name (else the address),
// "; " between two when some text came before.
size_t ValueText(const ModelValue& v, char16_t* out) {
  switch (v.kind) {
    case ModelValue::kWide: {
      const size_t n = WideLength(v.wide->c_str());
      if (out) std::copy(v.wide->c_str(), v.wide->c_str() + n, out);
      return n;
    }
    case ModelValue::kPart: return out ? v.part->CopyUnits(v.begin, v.size, out) : v.size;
    case ModelValue::kList: {
      size_t n = 0;
      for (const lab::Address& a : *v.list) {
        const lab::CompactText& shown = a.name.empty() ? a.address : a.name;
        if (n != 0) {
          if (out) out[n] = u';', out[n + 1] = u' ';
          n += 2;
        }
        n += out ? shown.CopyUnits(0, lab::CompactText::npos, out + n) : shown.size();
      }
      return n;
    }
    default: return 0;
  }
}

// Rounds a piece of the values' block up so that the next starts aligned
// for any value type, as a copy of the values places them.
size_t PieceRoom(size_t bytes) {
  constexpr size_t kAlign = 8;
  return (bytes + kAlign - 1) & ~(kAlign - 1);
}

// The room a value takes after the values: its bytes or its text and end.
size_t ValueRoom(const ModelValue& v) {
  switch (v.kind) {
    case ModelValue::kBytes: return PieceRoom(v.size);
    case ModelValue::kWide:
    case ModelValue::kPart:
    case ModelValue::kList: return PieceRoom((ValueText(v, nullptr) + 1) * sizeof(char16_t));
    default: return 0;
  }
}

// Whether a narrow text is asked: a table row converts the model's wide
// text for it (ColumnValues).
bool AsksNarrowText(const std::vector<ULONG>& columns) {
  for (ULONG tag : columns)
    if (PROP_TYPE(tag) == PT_STRING8) return true;
  return false;
}

// The values of the tags in one block, each straight from the model:
// valueOf(id, &value) gives the value of an id, or false. An id the model
// has not, or has under another type, is MAPI_E_NOT_FOUND (*missing set);
// PT_UNSPECIFIED takes the value's own type.
template <class ValueOf>
HRESULT WriteModelValues(ULONG n, const ULONG* tags, const ValueOf& valueOf, LPSPropValue* values, bool* missing) {
  *values = nullptr;
  *missing = false;
  constexpr size_t kOnStack = 32;
  ModelValue onStack[kOnStack];
  bool foundOnStack[kOnStack];
  std::vector<ModelValue> onHeap;
  std::unique_ptr<bool[]> foundOnHeap;
  ModelValue* made = onStack;
  bool* found = foundOnStack;
  if (n > kOnStack) {
    onHeap.resize(n);
    foundOnHeap.reset(new bool[n]);
    made = onHeap.data();
    found = foundOnHeap.get();
  }
  size_t room = 0;
  for (ULONG i = 0; i < n; ++i) {
    const ULONG tag = tags[i];
    found[i] = valueOf(PROP_ID(tag), &made[i]) && (PROP_TYPE(tag) == PT_UNSPECIFIED || made[i].tag == tag);
    if (found[i])
      room += ValueRoom(made[i]);
    else
      *missing = true;
  }
  LPSPropValue out = nullptr;
  uint8_t* at = nullptr;
  uint8_t* end = nullptr;
  HRESULT hr = AllocateValueBlock(n, room, &out, &at, &end);
  if (FAILED(hr)) return hr;
  for (ULONG i = 0; i < n; ++i) {
    SPropValue& o = out[i];
    if (!found[i]) {
      SetNotFound(&o, tags[i]);
      continue;
    }
    std::memset(&o, 0, sizeof o);
    const ModelValue& v = made[i];
    o.ulPropTag = v.tag;
    switch (v.kind) {
      case ModelValue::kLong: o.Value.l = v.number; break;
      case ModelValue::kBool: o.Value.b = v.number ? 1 : 0; break;
      case ModelValue::kTime:
        o.Value.ft.dwLowDateTime = static_cast<DWORD>(v.time);
        o.Value.ft.dwHighDateTime = static_cast<DWORD>(v.time >> 32);
        break;
      case ModelValue::kBytes:
        o.Value.bin.cb = static_cast<ULONG>(v.size);
        if (v.size) {
          std::memcpy(at, v.bytes, v.size);
          o.Value.bin.lpb = at;
          at += PieceRoom(v.size);
        }
        break;
      default: {
        char16_t* text = reinterpret_cast<char16_t*>(at);
        const size_t units = ValueText(v, text);
        text[units] = 0;
        o.Value.lpszW = text;
        at += PieceRoom((units + 1) * sizeof(char16_t));
      }
    }
  }
  *values = out;
  return S_OK;
}

// A table row of the columns written by WriteModelValues; a column the
// model has not is MAPI_E_NOT_FOUND, as ColumnValues makes it.
template <class ValueOf>
HRESULT ModelColumnValues(const std::vector<ULONG>& columns, const ValueOf& valueOf, ULONG* count,
                          LPSPropValue* values) {
  bool missing = false;
  HRESULT hr = WriteModelValues(static_cast<ULONG>(columns.size()), columns.data(), valueOf, values, &missing);
  if (FAILED(hr)) return hr;
  *count = static_cast<ULONG>(columns.size());
  return S_OK;
}

// Puts a model value in the batch; a list's text is the message's own.
void AddModelValue(ValueBatch& bag, ULONG tag, const ModelValue& v, const lab::Message* m) {
  switch (v.kind) {
    case ModelValue::kLong: bag.Long(tag, v.number); break;
    case ModelValue::kBool: bag.Bool(tag, v.number != 0); break;
    case ModelValue::kTime: bag.Time(tag, v.time); break;
    case ModelValue::kBytes: bag.KeptBytes(tag, v.bytes, v.size); break;
    case ModelValue::kWide: bag.KeptText(tag, *v.wide); break;
    case ModelValue::kPart: bag.Text(tag, v.part->substr(v.begin, v.size)); break;
    case ModelValue::kList: bag.Text(tag, (m->*v.display)()); break;
  }
}

void AddFolderValues(const lab::Folder& folder, ValueBatch& bag) {
  static constexpr TagsById<sizeof kFolderTags / sizeof kFolderTags[0]> kById(kFolderTags);
  ModelValue v;
  for (ULONG tag : kById.tags)
    if (bag.Wants(tag) && FolderValueOf(folder, PROP_ID(tag), &v)) AddModelValue(bag, tag, v, nullptr);
}

// The listed tags of a message.
constexpr ULONG kMessageTags[] = {PR_ENTRYID,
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

// One bit for each property id, set for the ids of kMessageTags.
struct ListedIds {
  uint64_t bits[0x10000 / 64] = {};
  constexpr ListedIds() {
    for (ULONG tag : kMessageTags) bits[PROP_ID(tag) / 64] |= uint64_t{1} << (PROP_ID(tag) % 64);
  }
  bool Has(ULONG id) const { return (bits[id / 64] >> (id % 64)) & 1; }
};
constexpr ListedIds kListedIds;

// The value of the message's listed property of this id; false when the
// message has none (or the id is not listed).
bool MessageValueOf(const lab::Message& m, ULONG id, ModelValue* v) {
  auto number = [v](ULONG tag, ModelValue::Kind kind, int32_t n) { return SetNumber(v, tag, kind, n); };
  auto time = [v](ULONG tag, uint64_t t) { return SetTime(v, tag, t); };
  auto bytes = [v](ULONG tag, const auto& entryId) { return SetBytes(v, tag, entryId); };
  auto wide = [v](ULONG tag, const std::u16string& text) { return SetWide(v, tag, text); };
  auto part = [v](ULONG tag, const lab::CompactText& text, size_t begin, size_t count) {
    v->tag = tag;
    v->kind = ModelValue::kPart;
    v->part = &text;
    const size_t length = text.size();
    v->begin = begin < length ? begin : length;
    v->size = count < length - v->begin ? count : length - v->begin;
    return true;
  };
  auto shown = [&](ULONG tag, const lab::Address& a) {
    return part(tag, a.name.empty() ? a.address : a.name, 0, lab::CompactText::npos);
  };
  auto list = [v](ULONG tag, const lab::CompactList<lab::Address>& l, std::u16string (lab::Message::*display)() const) {
    v->tag = tag;
    v->kind = ModelValue::kList;
    v->list = &l;
    v->display = display;
    return true;
  };
  constexpr size_t npos = lab::CompactText::npos;
  switch (id) {
    case PROP_ID(PR_ENTRYID): return bytes(PR_ENTRYID, m.entryId);
    case PROP_ID(PR_RECORD_KEY): return bytes(PR_RECORD_KEY, m.entryId);
    case PROP_ID(PR_PARENT_ENTRYID): return m.folder && bytes(PR_PARENT_ENTRYID, m.folder->entryId);
    case PROP_ID(PR_OBJECT_TYPE): return number(PR_OBJECT_TYPE, ModelValue::kLong, MAPI_MESSAGE);
    case PROP_ID(PR_MESSAGE_CLASS_W): return wide(PR_MESSAGE_CLASS_W, m.messageClass);
    case PROP_ID(PR_SUBJECT_W): return part(PR_SUBJECT_W, m.subject, 0, npos);
    case PROP_ID(PR_SUBJECT_PREFIX_W):
      return m.subjectPrefixLength && part(PR_SUBJECT_PREFIX_W, m.subject, 0, m.subjectPrefixLength);
    case PROP_ID(PR_NORMALIZED_SUBJECT_W): return part(PR_NORMALIZED_SUBJECT_W, m.subject, m.subjectPrefixLength, npos);
    case PROP_ID(PR_CLIENT_SUBMIT_TIME): return m.submitTime && time(PR_CLIENT_SUBMIT_TIME, m.submitTime);
    case PROP_ID(PR_MESSAGE_DELIVERY_TIME): return m.deliveryTime && time(PR_MESSAGE_DELIVERY_TIME, m.deliveryTime);
    case PROP_ID(PR_CREATION_TIME): return m.deliveryTime && time(PR_CREATION_TIME, m.deliveryTime);
    case PROP_ID(PR_LAST_MODIFICATION_TIME):
      return m.deliveryTime &&
             time(PR_LAST_MODIFICATION_TIME, m.modificationTime ? m.modificationTime : m.deliveryTime);
    case PROP_ID(PR_SENT_REPRESENTING_NAME_W): return shown(PR_SENT_REPRESENTING_NAME_W, m.from);
    case PROP_ID(PR_SENT_REPRESENTING_EMAIL_ADDRESS_W):
      return part(PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, m.from.address, 0, npos);
    case PROP_ID(PR_SENDER_NAME_W): return shown(PR_SENDER_NAME_W, m.Sender());
    case PROP_ID(PR_SENDER_EMAIL_ADDRESS_W): return part(PR_SENDER_EMAIL_ADDRESS_W, m.Sender().address, 0, npos);
    case PROP_ID(PR_SENDER_ADDRTYPE_W): return wide(PR_SENDER_ADDRTYPE_W, SmtpType());
    case PROP_ID(PR_DISPLAY_TO_W): return list(PR_DISPLAY_TO_W, m.to, &lab::Message::DisplayTo);
    case PROP_ID(PR_DISPLAY_CC_W): return list(PR_DISPLAY_CC_W, m.cc, &lab::Message::DisplayCc);
    case PROP_ID(PR_DISPLAY_BCC_W): return list(PR_DISPLAY_BCC_W, m.Bcc(), &lab::Message::DisplayBcc);
    case PROP_ID(PR_MESSAGE_SIZE):
      return number(PR_MESSAGE_SIZE, ModelValue::kLong, static_cast<int32_t>(static_cast<uint32_t>(m.size)));
    case PROP_ID(PR_HASATTACH): return number(PR_HASATTACH, ModelValue::kBool, m.attachments.empty() ? 0 : 1);
    case PROP_ID(PR_MESSAGE_FLAGS):
      return number(PR_MESSAGE_FLAGS, ModelValue::kLong,
                    static_cast<int32_t>(MSGFLAG_READ | (m.attachments.empty() ? 0 : MSGFLAG_HASATTACH)));
    case PROP_ID(PR_IMPORTANCE): return number(PR_IMPORTANCE, ModelValue::kLong, m.importance);
    case PROP_ID(PR_MSG_EDITOR_FORMAT): return number(PR_MSG_EDITOR_FORMAT, ModelValue::kLong, m.hasHtmlBody ? 2 : 1);
    case PROP_ID(PR_ACCESS): return number(PR_ACCESS, ModelValue::kLong, 0x3F);
    case PROP_ID(PR_ACCESS_LEVEL): return number(PR_ACCESS_LEVEL, ModelValue::kLong, 1);
    case PROP_ID(PR_INTERNET_MESSAGE_ID_W):
      return !m.internetMessageId.empty() && part(PR_INTERNET_MESSAGE_ID_W, m.internetMessageId, 0, npos);
    default: return false;
  }
}

}  // namespace

PropertyBag FolderProperties(const lab::Folder& folder, const std::vector<ULONG>* ids) {
  ValueBatch bag(ids);
  AddFolderValues(folder, bag);
  return bag.Bag();
}

HRESULT FolderColumns(const lab::Folder& folder, const std::vector<ULONG>& columns, ULONG* count,
                      LPSPropValue* values) {
  if (AsksNarrowText(columns)) return S_FALSE;
  return ModelColumnValues(
      columns, [&](ULONG id, ModelValue* v) { return FolderValueOf(folder, id, v); }, count, values);
}

namespace {

void AddMessageValues(const lab::Message& m, ValueBatch& bag) {
  static constexpr TagsById<sizeof kMessageTags / sizeof kMessageTags[0]> kById(kMessageTags);
  ModelValue v;
  for (ULONG tag : kById.tags)
    if (bag.Wants(tag) && MessageValueOf(m, PROP_ID(tag), &v)) AddModelValue(bag, tag, v, &m);
}

}  // namespace

PropertyBag MessageProperties(const lab::Message& message, const std::vector<ULONG>* ids) {
  ValueBatch bag(ids);
  AddMessageValues(message, bag);
  return bag.Bag();
}

HRESULT MessageColumns(const lab::Message& message, const std::vector<ULONG>& columns, ULONG* count,
                       LPSPropValue* values) {
  if (AsksNarrowText(columns)) return S_FALSE;
  return ModelColumnValues(
      columns, [&](ULONG id, ModelValue* v) { return MessageValueOf(message, id, v); }, count, values);
}

HRESULT GetMessageProperties(const lab::Message& message, const SPropTagArray& tags, ULONG* count,
                             LPSPropValue* values) {
  *count = 0;
  bool missing = false;
  HRESULT hr = WriteModelValues(
      tags.cValues, tags.aulPropTag, [&](ULONG id, ModelValue* v) { return MessageValueOf(message, id, v); }, values,
      &missing);
  if (FAILED(hr)) return hr;
  *count = tags.cValues;
  return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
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

bool IsListedProperty(ULONG tag) { return kListedIds.Has(PROP_ID(tag)); }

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
