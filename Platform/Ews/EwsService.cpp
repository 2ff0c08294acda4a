#include "Platform/Ews/EwsService.h"

#include <atomic>
#include <ctime>

#include "Platform/Ews/EwsMessageFile.h"
#include "Platform/Lab/CurrentLab.h"
#include "Platform/Lab/LabText.h"
#include "Platform/Lab/LabTime.h"
#include "Platform/Win32/PasswordDigest.h"

namespace vq::ews {
namespace {

std::string PasswordDigest(const std::u16string& password) {
  return VqPasswordDigest(password.data(), password.size());
}

// The same length and bytes, compared in time that does not depend on where
// they differ.
bool SameDigest(const std::string& a, const std::string& b) {
  // Only a difference in length ends the comparison early. Otherwise each pair of bytes is XORed
  // and gathered in diff, where a set bit is never cleared: 0x61 against 0x62 leaves 3, and the
  // result is false however the rest compares.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::u16string Decimal(uint64_t value) { return lab::ToUtf16(std::to_string(value)); }

// Writes two digits for each byte, high half first, so 0x0A becomes "0A" and the text is twice as
// long as the id.
std::u16string HexId(const lab::EntryId& id) {
  static const char16_t hex[] = u"0123456789ABCDEF";
  std::u16string out;
  for (uint8_t b : id) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 0xF]);
  }
  return out;
}

std::u16string DisplayName(const lab::Address& address) {
  return address.name.empty() ? address.address : address.name;
}

std::shared_ptr<EwsItem> ItemOf(const std::shared_ptr<lab::Lab>& lab, const lab::Message& message) {
  auto item = std::make_shared<EwsItem>();
  item->lab = lab;
  item->message = &message;
  auto& a = item->attributes;
  a[u"name"] = HexId(message.entryId);
  a[u"receivetime"] = EwsTimeText(message.deliveryTime);
  a[u"submittime"] = EwsTimeText(message.submitTime);
  a[u"size"] = Decimal(message.size);
  a[u"from"] = DisplayName(message.from);
  a[u"to"] = message.DisplayTo();
  a[u"cc"] = message.DisplayCc();
  a[u"subject"] = message.subject;
  a[u"class"] = message.messageClass.str();
  return item;
}

std::shared_ptr<EwsFolder> FolderOf(const std::shared_ptr<lab::Lab>& lab, const lab::Folder& folder) {
  auto out = std::make_shared<EwsFolder>();
  out->name = folder.displayName;
  out->containerClass = folder.hasContainerClass ? folder.containerClass.str() : std::u16string();
  for (const auto& child : folder.children) out->folders.push_back(FolderOf(lab, *child));
  for (const auto& message : folder.messages) out->items.push_back(ItemOf(lab, *message));
  return out;
}

// A missing attribute and an empty one both read as an empty string.
std::u16string Find(const std::map<std::u16string, std::u16string>& attributes, const std::u16string& name) {
  auto it = attributes.find(name);
  return it == attributes.end() ? std::u16string() : it->second;
}

}  // namespace

std::u16string EwsItem::Attribute(const std::u16string& name) const { return Find(attributes, name); }

std::u16string EwsFolder::Attribute(const std::u16string& attribute) const {
  if (attribute == u"name") return name;
  if (attribute == u"class") return containerClass;
  return u"";
}

std::u16string EwsMailbox::Attribute(const std::u16string& attribute) const {
  return attribute == u"name" ? name : u"";
}

int32_t EwsSession::Connect(const std::u16string& address, const std::u16string& domain, const std::u16string& user,
                            const std::u16string& password, std::shared_ptr<EwsSession>* session) {
  // The old session goes first, so each failing return leaves the caller without one.
  session->reset();
  std::shared_ptr<lab::Lab> lab = lab::CurrentLab::Get();
  if (!lab) return kEwsNoLab;
  for (const auto& server : lab->organisation().servers) {
    // An empty address is skipped explicitly, since it would otherwise match a server whose URL is
    // empty.
    if (!server->ews || address.empty() || !lab::EqualsNoCase(server->ews->url, address)) continue;
    const std::string digest = PasswordDigest(password);
    for (const lab::EwsAccount& account : server->ews->accounts) {
      // User and domain match without regard to case; the password is compared by its digest.
      if (lab::EqualsNoCase(account.user, user) && lab::EqualsNoCase(account.domain, domain) &&
          SameDigest(account.passwordSha256, digest)) {
        session->reset(new EwsSession(lab, server.get()));
        return kEwsConnected;
      }
    }
    // The first server with the address decides. Servers after it are not tried when no account
    // fits.
    return kEwsRefused;
  }
  return kEwsUnknownAddress;
}

// Each call builds a new tree, so what was created in one opened mailbox does not appear in
// another. An empty, unknown or invalid mailbox, or one without a root, gives null.
std::shared_ptr<EwsMailbox> EwsSession::OpenMailbox(const std::u16string& name) const {
  if (name.empty()) return nullptr;
  const lab::Mailbox* mailbox = lab_->FindMailbox(name);
  if (mailbox == nullptr || !mailbox->valid || !mailbox->root) return nullptr;
  auto out = std::make_shared<EwsMailbox>();
  out->name = mailbox->displayName;
  // The root folder itself is not shown: its children become the mailbox's top-level folders.
  for (const auto& folder : mailbox->root->children) out->folders.push_back(FolderOf(lab_, *folder));
  return out;
}

std::shared_ptr<EwsFolder> CreateEwsFolder(std::vector<std::shared_ptr<EwsFolder>>* parent, const std::u16string& name,
                                           const std::u16string& containerClass) {
  if (parent == nullptr || name.empty()) return nullptr;
  for (const auto& folder : *parent) {
    if (lab::EqualsNoCase(folder->name, name)) return folder;
  }
  auto folder = std::make_shared<EwsFolder>();
  folder->name = name;
  folder->containerClass = containerClass;
  parent->push_back(folder);
  return folder;
}

std::shared_ptr<EwsItem> CreateEwsItem(EwsFolder* folder, const std::u16string& messageClass,
                                       const std::string& bytes) {
  // One counter serves all folders for the life of the process, and being atomic it gives
  // concurrent callers different numbers.
  static std::atomic<uint64_t> counter{0};
  if (folder == nullptr) return nullptr;
  auto item = std::make_shared<EwsItem>();
  item->createdContent = bytes;
  // A message the adapter cannot read is still stored as given.
  MessageFileAttributes(bytes, &item->attributes);
  // These three are set after the file has been read, so the caller's message class replaces the
  // one in the file. The first item made is named "CREATED-1".
  item->attributes[u"name"] = u"CREATED-" + Decimal(++counter);
  item->attributes[u"class"] = messageClass;
  item->attributes[u"size"] = Decimal(bytes.size());
  folder->items.push_back(item);
  return item;
}

std::u16string EwsTimeText(lab::FileTime time) {
  if (time == 0) return u"";
  const time_t seconds = static_cast<time_t>(lab::UnixFromFileTime(time));
  struct tm civil {};
  gmtime_r(&seconds, &civil);
  char text[64];
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", civil.tm_year + 1900, civil.tm_mon + 1, civil.tm_mday,
           civil.tm_hour, civil.tm_min, civil.tm_sec);
  return lab::ToUtf16(text);
}

bool EwsItemContent(const EwsItem& item, std::string* bytes) {
  // An item without a lab message was created from bytes, and those are returned unchanged even if
  // they could not be read as a .msg file.
  if (item.message == nullptr) {
    *bytes = item.createdContent;
    return true;
  }
  return SUCCEEDED(LabMessageFile(item.lab, *item.message, bytes));
}

}  // namespace vq::ews
