// The mailbox-access object: opens mailboxes of the Exchange server through
// the mail store with the plug-in's private profile "QuenfieldProfile", files
// them by lower-case name and hands out their handles. The EWS subclass
// (CMAPIExchangeExEWSImpl) opens them through the Web Services adapters when
// the server is new enough, and falls back to this class otherwise.
//
// Calling order of the backup task (through MapiExchange): SetExchangeVersion;
// per mailbox InitializeJust1MailBox, GetMailBox, the walk over the handle,
// UnInitialize.
//
// Results: 0 for success, -1 to -9 numbered by the failing step.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ExchangeBackup/MailAccess/NamedLock.h"
#include "Platform/Mapi/MapiSession.h"
#include "Platform/Win32/Clock.h"
#include "Platform/Win32/Event.h"
#include "Platform/Win32/Thread.h"

class MailBoxImpl;
class MailFolderImpl;
class MailMessageImpl;
class MapiMailBox;
class MapiMailFolder;
class MapiMailMessage;
class IMapiBuffer;

// Worker commands.
enum : int32_t { kWorkerCreateProfile = 5911, kWorkerEnumerate = 5912, kWorkerCheckMapi = 5913 };

class Mapi4ExchangeImpl {
 public:
  Mapi4ExchangeImpl();
  virtual ~Mapi4ExchangeImpl();
  Mapi4ExchangeImpl(const Mapi4ExchangeImpl&) = delete;
  Mapi4ExchangeImpl& operator=(const Mapi4ExchangeImpl&) = delete;

  // The live holder (set by the constructor, EnumMailBox and
  // InitializeJust1MailBox); valid only while it lives.
  static Mapi4ExchangeImpl* GetInstance();

  // What SetExchangeVersion gives.
  enum VersionResult { kVersionRead = 0, kVersionFault = -1, kVersionNoText = -2, kVersionNoNumber = -3 };
  // What the look-ups give (GetMailBox, GetMailFolder, GetMailMsg).
  enum LookupResult {
    kLookedUp = 0,
    kLookupUnknown = -1,  // no such mailbox, no arguments; GetMailFolder: also a fault
    kLookupFault = -2,    // GetMailBox: a fault
    kLookupNoFolderInPath = -2,
    kLookupNotFound = -3,
    kLookupMessageFault = -4,  // GetMailMsg: a fault
  };
  // What ReInitializeMapi gives.
  enum SessionResult {
    kSessionOpen = 0,
    kSessionFault = -1,
    kSessionNoInit = -2,
    kSessionNoLogon = -3,
    kSessionNoStore = -4
  };
  // What the mailbox tables give (GetMailBoxTableWithExchange,
  // GetMailBoxTableWithAddressBook).
  enum TableResult {
    kTableRead = 0,
    kTableFault = -1,  // also: no map to fill (address book)
    kTableNoServer = -2,
    kTableNoBook = -2,
    kTableNoManage = -3,  // also: no default store or no map
    kTableNoRoot = -3,
    kTableNoTable = -4,
    kTableNoRows = -5,
  };
  // What opening one mailbox gives (DoGetMailBox, CreateMailBoxPeer).
  enum PeerResult {
    kPeerOpen = 0,
    kPeerFault = -1,
    kPeerInitializeFault = -3,  // InitializeJust1MailBox: a fault
    kPeerNoLogon = -3,
    kPeerNoFolders = -4,
    kPeerUnknown = -5,
    kPeerNoMemory = -6,
    kPeerLookupFault = -7,
  };
  // What EnumMailBox gives (with logOn, DoEnumLocalBox's result).
  enum BoxListResult { kEnumerated = 0, kEnumNoInit = -1, kEnumNoWorker = -2, kEnumFault = -3, kEnumNoLogon = -4 };
  // What DoEnumLocalBox gives.
  enum LocalResult { kLocalListed = 0, kLocalNoTable = -1, kLocalNoRows = -2, kLocalFault = -4 };
  // What CanUseMapi2BackupImpl gives.
  enum UsableResult {
    kUsable = 0,
    kUsableFault = -1,  // also: no server name
    kUsableOtherClient = -2,
    kUsableNoUser = -3,
    kUsableNoProfile = -4,
    kUsableNoLogon = -5,
    kUsableNoStore = -6,
  };
  // What SetLastErrorDesc gives.
  enum ErrorDescResult { kDescRead = 0, kDescFault = -1, kDescNoSession = -2, kDescNoError = -3, kDescEmpty = -4 };

  virtual int EnumMailBox(int logOn, uint8_t useMapi);
  // Reads "Version %d" of versionText into the version class: 0 below 7, 1
  // below 14, else 2. -2 no text, -3 no number.
  virtual int SetExchangeVersion(const char16_t* versionText, int defaultMajor, int defaultMinor);
  // Creates the private profile once (first mailbox, until one succeeds),
  // starts a new session and opens the mailbox. Negative: not opened.
  virtual int InitializeJust1MailBox(const char16_t* mailboxName, const char16_t* serverName);
  virtual int UnInitialize();
  virtual int GetMailBoxCount();
  // 0 with the handle; -1 unknown mailbox; -2 a fault.
  virtual int GetMailBox(const char16_t* name, MapiMailBox** mailbox);
  virtual int GetMailBox(int index, MapiMailBox** mailbox);
  virtual int GetMailFolder(const char16_t* folderPath, MapiMailFolder** folder);
  virtual int GetMailMsg(const char16_t* messagePath, const char16_t* subject, const char16_t* sender,
                         const SYSTEMTIME* submitTime, MapiMailMessage** message);
  virtual int CreateProfile(const char16_t* profile, const char16_t* server, const char16_t* user);
  virtual bool IsUseMapi();
  virtual MailMessageImpl* GetMailMsgImpl4Restore(MapiMailMessage* record, const char16_t* msgPath);
  virtual MailMessageImpl* GetMailMsgImpl4Restore(MapiMailMessage* record, const void* bytes, uint32_t length);
  virtual MailMessageImpl* GetMailMsgImpl4RestoreWithMem(MapiMailMessage* record, IMapiBuffer* buffer);
  virtual MailFolderImpl* GetMailFolderImpl4Restore(MapiMailFolder* record);
  // 0: the mail store can be used for the backup of the server.
  virtual int CanUseMapi2Backup(const char16_t* serverName);
  virtual int SetLastErrorDesc(HRESULT result);
  virtual uint32_t StartBrowserThread();
  virtual int StopBrowserThread();
  virtual int ReInitializeMapi();
  virtual int DoGetMailBox(const char16_t* name);
  virtual int DoEnumLocalBox();
  virtual int SplitPathIntoFolder(const char16_t* path, std::vector<std::u16string>* pieces);
  virtual int GetMailBoxTableWithExchange(std::map<std::u16string, std::string>* legacyDns);
  virtual int GetMailBoxTableWithAddressBook(std::map<std::u16string, std::string>* legacyDns);
  virtual MailFolderImpl* GetFolderImpleByPath(const char16_t* path);
  virtual int CanUseMapi2BackupImpl(const char16_t* serverName);
  virtual int CreateMailBoxPeer(const std::string& legacyDn, const std::u16string& name);

  // The last error text of SetLastErrorDesc.
  const char16_t* LastErrorText() const { return lastError_; }
  int VersionClass() const { return versionClass_; }

  // Lower-case form of mailbox names: ASCII and Latin-1 letters.
  static std::u16string LowerName(std::u16string_view name);

 protected:
  // Deletes every mailbox object of the map after logging off and releasing
  // its store.
  void DeleteMailBoxes();
  int ReleaseSession();
  // Reads the home server and fills the private store DN; false (with the
  // line "%s without serverName") when there is none.
  bool ReadHomeServer(const char16_t* method, char* server, size_t capacity);
  static std::u16string FolderPathOf(const std::u16string& messagePath);
  // The message of a restore record already in its folder, or null with the
  // folder (null, with the line written, when there is none).
  MailMessageImpl* FindForRestore(MapiMailMessage* record, const char16_t* method, int line, MailFolderImpl** folder);
  static void SetInstance(Mapi4ExchangeImpl* holder);
  static DWORD Static_BrowserOtherMailBoxThread(void* holder);
  DWORD BrowserOtherMailBoxThread();
  int WaitForWorker(int32_t command, uint32_t milliseconds);

  NamedLock lock_;
  std::map<std::u16string, std::unique_ptr<MailBoxImpl>> mailboxes_;
  IMAPISession* session_ = nullptr;
  IMsgStore* defaultStore_ = nullptr;
  bool mapiInitialized_ = false;  // by ReInitializeMapi or EnumMailBox
  char privateStoreDn_[512] = {};
  uint8_t useMapi_ = 1;
  // Shared with the worker: the arguments are written before the command
  // word (release) and read after it (acquire).
  std::atomic<uint8_t> stopWorker_{0};
  std::atomic<int32_t> lastWorkerResult_{-1};
  CVqEvent workerEvent_{false, false};
  std::unique_ptr<CVqThread> workerThread_;
  std::atomic<uint32_t> workerThreadId_{0};
  std::list<std::u16string> pendingNames_;
  std::string workerProfile_, workerServer_, workerUser_;
  std::u16string workerCheckServer_;
  std::atomic<int32_t> workerCommand_{0};
  char16_t lastError_[512] = {};
  // Legacy DNs by lower-case display name, looked up once per mailbox.
  std::unordered_map<std::u16string, std::string> legacyDns_;
  uint32_t initializeCount_ = 0;
  int32_t profileNeeded_ = 1;
  int32_t versionClass_ = 0;
};
