// The handle of a folder that the backup task walks: the folder's
// descriptive fields (the folder record is made of them) and forwarders to
// its folder object, which owns the handle and fills the fields.
#pragma once

#include <cstdint>
#include <string>

class MailFolderImpl;
class MapiMailMessage;

class MapiMailFolder {
 public:
  explicit MapiMailFolder(MailFolderImpl* impl = nullptr) : impl_(impl) {}
  ~MapiMailFolder() = default;
  MapiMailFolder(const MapiMailFolder&) = delete;
  MapiMailFolder& operator=(const MapiMailFolder&) = delete;

  // What the handle's own answers are.
  enum HandleResult { kHandleDone = 0, kNoFolderObject = -1, kNoFolderRecord = -2, kFolderNoHolder = -2 };

  // Called by the backup task. Without a folder object the counts are 0,
  // the item calls fail with -1 and a null item, and SaveData fails with -2
  // and a size of 0.
  int GetSubFolderCount();
  int GetSubFolderItem(int index, MapiMailFolder** folder);
  int GetMailMessageCount();
  int GetMailMessage(int index, MapiMailMessage** message);
  // The folder record; -1 and the needed size in *size when it is too small.
  int SaveData(void** buffer, uint32_t* size);

  // Offered for restore.
  int ReleaseRef();
  int DeleteMessage(MapiMailMessage* message);
  MapiMailFolder* CreateFolder(const char16_t* name, const char16_t* comment, const void* record, uint32_t recordSize);
  int DeleteFolder(MapiMailFolder* folder);
  int LoadData(const void* record, uint32_t size);
  // 0 a folder object found; -1 none; -2 no holder.
  int GetFolder4Restore();
  uint64_t GetFolderSize();
  int GetType();
  MapiMailMessage* RestoreMessage(const void* bytes, uint32_t length, MapiMailMessage* record);
  bool IsMsgExsit(MapiMailMessage* key);

  MailFolderImpl* Impl() const { return impl_; }

  std::u16string fullPath;  // mailbox and folder names joined by '\'
  std::u16string name;
  std::u16string comment;  // set only for folders made by CreateFolder
  uint64_t estimatedSize = 0;
  std::u16string containerClass;  // for example "IPF.Note"

 private:
  MailFolderImpl* impl_;
};
