// An opened mailbox over the mail store: builds its folder tree when it is
// made (EnumHierarchyFolder), keeps the top folders in name order, hands out
// their handles, and offers creating and deleting top folders for restore.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "ExchangeBackup/MailAccess/MailFolderImpl.h"
#include "ExchangeBackup/MailAccess/MapiMailBox.h"
#include "ExchangeBackup/MailAccess/NamedLock.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Mapi/MapiSession.h"

class Mapi4ExchangeImpl;
class MapiMailFolder;

class MailBoxImpl {
 public:
  MailBoxImpl(Mapi4ExchangeImpl* owner, IMsgStore* store, const std::string& legacyDn, const std::u16string& name);
  MailBoxImpl(IMsgStore* store, const std::u16string& name);
  virtual ~MailBoxImpl();
  MailBoxImpl(const MailBoxImpl&) = delete;
  MailBoxImpl& operator=(const MailBoxImpl&) = delete;

  // What the walk of the folder tree gives: EnumHierarchyFolder and
  // RecursionEnumFolder (the same values, told apart by the step that failed).
  enum WalkResult {
    kWalked = 0,
    kWalkNoStore = -1,
    kWalkNoSubtreeId = -2,
    kWalkNoSubtree = -3,
    kWalkNoFolder = -1,
    kWalkNoTable = -2,
    kWalkNoRows = -3,
    kWalkFault = -4,
  };

  virtual MapiMailBox* GetMapiMailBox();
  virtual int GetFolderCount();
  // 0; -1 index out of range; -3 the folder could not be opened or listed
  // completely.
  virtual int GetFolderItem(int index, MapiMailFolder** folder);
  virtual MailFolderImpl* GetSubFolder(const char16_t* name);
  virtual MailFolderImpl* CreateFolder(const char16_t* name, const char16_t* comment, MapiMailFolder* templateFolder);
  virtual int DeleteFolder(MapiMailFolder* folder);
  // 0; -1 no store; -2 no IPM subtree id; -3 the subtree cannot be opened;
  // -4 a fault; or the walk's result.
  virtual int EnumHierarchyFolder();

  // Walks the hierarchy table of folder, creating a folder object per row
  // (each builds its own sub-tree) into target, and lists the messages of
  // the folders it made. 0; -1 no folder; -2 no hierarchy table; -3 no rows.
  static int RecursionEnumFolder(IMAPIFolder* folder, MailFolderImpl* parent, const std::u16string& parentPath,
                                 MailFolderMap* target);

  // The first walk's result (0 when the tree was read completely).
  int EnumResult() const { return enumResult_; }
  IMsgStore* Store() const { return store_; }
  const std::string& LegacyDn() const { return legacyDn_; }
  const std::u16string& Name() const { return name_; }

 protected:
  explicit MailBoxImpl(const std::u16string& name);

  vq::com::ComPtr<IMAPIFolder> ipmSubtree_;
  std::unique_ptr<MapiMailBox> facade_;
  IMsgStore* store_ = nullptr;
  NamedLock lock_;
  Mapi4ExchangeImpl* owner_ = nullptr;
  uint8_t enumerated_ = 0;
  MailFolderMap topFolders_;
  std::string legacyDn_;
  int enumResult_ = 0;
  std::u16string name_;
};
