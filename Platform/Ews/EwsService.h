// Exchange Web Services of the lab, as both EWS adapter stand-ins see them:
// a session opened with an account at a server's EWS address, its mailboxes
// with their folder trees and items, and the items' content.
//
// A mailbox is read from the lab when it is opened; folders and items that
// the adapters create live in the opened mailbox (of this process) only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Lab/Lab.h"

namespace vq::ews {

// An item (a message) with the attributes the adapters answer: "name" (the
// item's id text), "receivetime", "submittime" ("%04d-%02d-%02d
// %02d:%02d:%02d", UTC), "size", "from", "to", "cc", "subject", "class".
struct EwsItem {
  std::map<std::u16string, std::u16string> attributes;
  std::shared_ptr<lab::Lab> lab;          // keeps message alive
  const lab::Message* message = nullptr;  // null for an item created through an adapter
  std::string createdContent;             // the bytes it was created from

  std::u16string Attribute(const std::u16string& name) const;
};

// A folder: attributes "name" and "class" (the container class, empty when
// the folder has none).
struct EwsFolder {
  std::u16string name;
  std::u16string containerClass;
  std::vector<std::shared_ptr<EwsFolder>> folders;
  std::vector<std::shared_ptr<EwsItem>> items;

  std::u16string Attribute(const std::u16string& name) const;
};

struct EwsMailbox {
  std::u16string name;  // the display name
  std::vector<std::shared_ptr<EwsFolder>> folders;

  std::u16string Attribute(const std::u16string& name) const;
};

// Connect results: 0 the service accepted the account.
enum : int32_t {
  kEwsConnected = 0,
  kEwsNoLab = 1,           // the lab cannot be read
  kEwsUnknownAddress = 2,  // no server of the lab answers at the address
  kEwsRefused = 3,         // the account or its password is not accepted
};

class EwsSession {
 public:
  // Opens a session with the service at the address for domain\user.
  static int32_t Connect(const std::u16string& address, const std::u16string& domain, const std::u16string& user,
                         const std::u16string& password, std::shared_ptr<EwsSession>* session);

  // The mailbox by alias, display name, SMTP address or legacy DN; null when
  // the organisation has no such mailbox (or no mail folder for it).
  std::shared_ptr<EwsMailbox> OpenMailbox(const std::u16string& name) const;

  const lab::Server& server() const { return *server_; }

 private:
  EwsSession(std::shared_ptr<lab::Lab> lab, const lab::Server* server) : lab_(std::move(lab)), server_(server) {}

  std::shared_ptr<lab::Lab> lab_;
  const lab::Server* server_;
};

// A new sub-folder (or top folder, when parent is a mailbox's list).
std::shared_ptr<EwsFolder> CreateEwsFolder(std::vector<std::shared_ptr<EwsFolder>>* parent, const std::u16string& name,
                                           const std::u16string& containerClass);
// A new item of the folder from the bytes of a message file; its name is a
// new id text, its class the given one.
std::shared_ptr<EwsItem> CreateEwsItem(EwsFolder* folder, const std::u16string& messageClass, const std::string& bytes);

// The item's content as a .msg file; false when it cannot be made.
bool EwsItemContent(const EwsItem& item, std::string* bytes);

// "%04d-%02d-%02d %02d:%02d:%02d" of a lab time (UTC); empty for 0.
std::u16string EwsTimeText(lab::FileTime time);

}  // namespace vq::ews
