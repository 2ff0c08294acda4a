// The handle of a mailbox that the backup task walks: forwards to its
// mailbox object (which owns the handle and sets the name).
#pragma once

#include <cstdint>
#include <string>

class MailBoxImpl;
class MapiMailFolder;

class MapiMailBox {
 public:
  explicit MapiMailBox(MailBoxImpl* impl) : impl_(impl) {}
  virtual ~MapiMailBox() = default;
  MapiMailBox(const MapiMailBox&) = delete;
  MapiMailBox& operator=(const MapiMailBox&) = delete;

  // Without a mailbox object: a count of 0, and -1 with a null folder.
  virtual int GetFolderCount();
  virtual int GetFolderItem(int index, MapiMailFolder** folder);
  // The new top folder's handle, or null (also without a mailbox object).
  virtual MapiMailFolder* CreateFolder(const char16_t* name, const char16_t* comment, const void* record,
                                       uint32_t recordSize);
  virtual int DeleteFolder(MapiMailFolder* folder);

  MailBoxImpl* Impl() const { return impl_; }

  std::u16string name;

 private:
  MailBoxImpl* impl_;
};
