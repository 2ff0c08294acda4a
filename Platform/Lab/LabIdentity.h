// Identities of lab objects: GUIDs and MAPI-style entry ids. Every identity
// derives from stable names and paths, so the same lab gives the same ids in
// every run and in every process.
//
// Entry id of a folder or message (38 bytes):
//   offset  0, 4 bytes   flags, always 0
//   offset  4, 16 bytes  the mailbox GUID in memory order (the store's id)
//   offset 20, 2 bytes   kind, little-endian: 1 folder, 2 message
//   offset 22, 16 bytes  MD5 of the object's path below its mailbox folder,
//                        UTF-8 with '/' separators as on disk
//                        ("Inbox/Projects/0001.eml"; "" for the root folder)
//
// A GUID that lab.json leaves out is name-based: the MD5 of
// "<kind>:<identity text>" (UTF-8) with the version 3 and variant bits set.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vq::lab {

typedef std::vector<uint8_t> EntryId;
typedef std::array<uint8_t, 16> Md5Digest;

enum class EntryKind : uint16_t { kFolder = 1, kMessage = 2 };

constexpr size_t kEntryIdSize = 38;

Md5Digest Md5(std::string_view bytes);

// A GUID in Windows memory order: Data1 (4 bytes), Data2 and Data3 (2 bytes
// each) little-endian, then Data4 (8 bytes) as written.
struct Guid {
  std::array<uint8_t, 16> bytes{};

  // Accepts "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" with or without braces.
  static bool Parse(std::u16string_view text, Guid* out);
  static Guid FromName(std::string_view kind, std::u16string_view identity);
  // Lower-case hexadecimal in the 8-4-4-4-12 form, braces when asked.
  std::u16string ToString(bool braces = false) const;
  bool operator==(const Guid& other) const { return bytes == other.bytes; }
  bool operator!=(const Guid& other) const { return bytes != other.bytes; }
};

EntryId MakeEntryId(const Guid& mailbox, EntryKind kind, std::string_view relativePath);

// An entry id of at most kEntryIdSize bytes kept in place rather than on the
// heap (a lab holds one per message). It reads as the EntryId it was given,
// empty too; a longer one is cut to kEntryIdSize bytes.
class InlineEntryId {
 public:
  typedef uint8_t value_type;
  typedef const uint8_t* iterator;
  typedef const uint8_t* const_iterator;

  InlineEntryId() = default;
  InlineEntryId(const EntryId& id);                             // NOLINT: stands for the id
  operator EntryId() const { return EntryId(begin(), end()); }  // NOLINT: reads as the id

  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size_; }
  uint8_t operator[](size_t i) const { return bytes_[i]; }

  friend bool operator==(const InlineEntryId& a, const InlineEntryId& b) {
    return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator!=(const InlineEntryId& a, const InlineEntryId& b) { return !(a == b); }
  friend bool operator==(const InlineEntryId& a, const EntryId& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator==(const EntryId& a, const InlineEntryId& b) { return b == a; }
  friend bool operator!=(const InlineEntryId& a, const EntryId& b) { return !(a == b); }
  friend bool operator!=(const EntryId& a, const InlineEntryId& b) { return !(b == a); }

 private:
  std::array<uint8_t, kEntryIdSize> bytes_{};
  uint8_t size_ = 0;
};

// The bytes of an entry id (EntryId or InlineEntryId), as a key.
template <typename Id>
std::string_view IdBytes(const Id& id) {
  return std::string_view(reinterpret_cast<const char*>(id.data()), id.size());
}

// The kind of a lab entry id; false when the bytes are not one.
bool ParseEntryId(const EntryId& id, Guid* mailbox, EntryKind* kind);

}  // namespace vq::lab
