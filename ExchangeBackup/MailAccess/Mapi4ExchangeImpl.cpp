#include "ExchangeBackup/MailAccess/Mapi4ExchangeImpl.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ExchangeBackup/MailAccess/CrashGuard.h"
#include "ExchangeBackup/MailAccess/MailBoxImpl.h"
#include "ExchangeBackup/MailAccess/MailFolderImpl.h"
#include "ExchangeBackup/MailAccess/MailLog.h"
#include "ExchangeBackup/MailAccess/MailMessageImpl.h"
#include "ExchangeBackup/MailAccess/MapiMailBox.h"
#include "ExchangeBackup/MailAccess/MapiMailFolder.h"
#include "ExchangeBackup/MailAccess/MapiMailMessage.h"
#include "ExchangeBackup/MailAccess/MapiSessionFunction.h"
#include "ExchangeBackup/MailAccess/TempMsgFiles.h"
#include "Platform/Com/ComRuntime.h"
#include "Platform/Mapi/MapiAlloc.h"
#include "Platform/Mapi/MapiSystem.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/LastError.h"
#include "Platform/Win32/SystemPaths.h"
#include "Platform/Win32/WideFormat.h"
#include "Platform/Win32/WideText.h"

namespace {

// Source lines of the guarded operations, as the crash line reports them.
constexpr int kLineDestructor = 120;
constexpr int kLineSetExchangeVersion = 214;
constexpr int kLineInitializeJust1MailBoxProfile = 262;
constexpr int kLineInitializeJust1MailBoxOpen = 275;
constexpr int kLineUnInitialize = 301;
constexpr int kLineGetMailBoxCount = 330;
constexpr int kLineGetMailBoxByName = 372;
constexpr int kLineGetMailBoxAt = 398;
constexpr int kLineGetFolderImpleByPath = 460;
constexpr int kLineGetMailFolder = 482;
constexpr int kLineGetMailMsg = 520;
constexpr int kLineGetMailMsgImpl4RestorePath = 570;
constexpr int kLineGetMailMsgImpl4RestoreBytes = 616;
constexpr int kLineGetMailMsgImpl4RestoreWithMem = 637;
constexpr int kLineGetMailFolderImpl4Restore = 652;
// Source lines named by the failure lines of the look-ups and restores.
constexpr int kLineNoPathPieces = 430;
constexpr int kLineNoSuchMailbox = 440;
constexpr int kLineNoFolderPiece = 448;
constexpr int kLineNoSuchFolder = 455;
constexpr int kLineFolderArguments = 470;
constexpr int kLineFolderNotFound = 476;
constexpr int kLineMessageWithoutFolder = 498;
constexpr int kLineRestorePathFolder = 560;
constexpr int kLineRestoreBytesFolder = 590;
constexpr int kLineRestoreFileCreate = 604;
constexpr int kLineRestoreFileWrite = 609;
constexpr int kLineRestoreMemoryFolder = 630;
constexpr int kLineRestoreFolderNotFound = 648;

// Not an owning pointer: the constructor, SetInstance and InitializeJust1MailBox each replace it,
// and the latest wins.
Mapi4ExchangeImpl* g_instance = nullptr;

template <class T>
void ReleaseObject(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

const char kProfileName[] = "QuenfieldProfile";

// Cuts to capacity - 1 bytes, which leaves room for a terminator in a buffer of that capacity: 260
// allows 259 bytes.
std::string Ansi(const char16_t* text, size_t capacity) {
  std::string out = VqWideToAnsi(VqWideView(text));
  if (out.size() >= capacity) out.resize(capacity - 1);
  return out;
}

}  // namespace

Mapi4ExchangeImpl::Mapi4ExchangeImpl() {
  g_instance = this;
  // Temporary .msg files that an ended process left behind (killed during
  // a save or a restore) go at the first start of the mail layer.
  TempMsgFiles::RemoveOrphansOnce();
}

Mapi4ExchangeImpl::~Mapi4ExchangeImpl() {
  StopBrowserThread();
  vq::mail::Guarded(u"Mapi4ExchangeImpl::~Mapi4ExchangeImpl", kLineDestructor, [&] {
    DeleteMailBoxes();
    ReleaseSession();
  });
  if (g_instance == this) g_instance = nullptr;
}

Mapi4ExchangeImpl* Mapi4ExchangeImpl::GetInstance() { return g_instance; }

void Mapi4ExchangeImpl::SetInstance(Mapi4ExchangeImpl* holder) { g_instance = holder; }

// Makes the key form of a mailbox name, so names have to pass through here before a lookup in
// mailboxes_. Without using a locale it lowers ASCII and Latin-1 capitals: U+00C9 becomes U+00E9.
// U+00D7, the multiplication sign, lies inside that range but is no letter. Other characters stay
// as they are.
std::u16string Mapi4ExchangeImpl::LowerName(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out) {
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) c = static_cast<char16_t>(c + 0x20);
  }
  return out;
}

void Mapi4ExchangeImpl::DeleteMailBoxes() {
  NamedLockGuard guard(&lock_, u"Mapi4ExchangeImpl::DeleteMailBoxes");
  for (auto& entry : mailboxes_) {
    IMsgStore* store = entry.second->Store();
    entry.second.reset();
    // The mailbox's store was opened by this object: logged off and given
    // back here, so that no store outlives its mailbox.
    if (store) {
      MapiFunction::MailboxLogOff(store);
      store->Release();
    }
  }
  mailboxes_.clear();
}

// Goes from the inside out: the default store logs off while the session still exists, and both
// are released while MAPI is still initialized. Pointers and flag are cleared on the way, so a
// second call finds nothing to do.
int Mapi4ExchangeImpl::ReleaseSession() {
  if (defaultStore_) {
    MapiFunction::MailboxLogOff(defaultStore_);
    ReleaseObject(defaultStore_);
  }
  if (session_) {
    session_->Logoff(0, 0, 0);
    // Must come before the release, or MapiFunction would keep a pointer to a released session. A
    // session set by someone else is left alone.
    if (MapiFunction::GetSession() == session_) MapiFunction::SetSession(nullptr);
    ReleaseObject(session_);
  }
  if (mapiInitialized_) {
    MAPIUninitialize();
    mapiInitialized_ = false;
  }
  return 0;
}

int Mapi4ExchangeImpl::SetExchangeVersion(const char16_t* versionText, int, int) {
  return vq::mail::Guarded<int>(u"Mapi4ExchangeImpl::SetExchangeVersion", kLineSetExchangeVersion, kVersionFault,
                                [&]() -> int {
                                  if (!versionText) return kVersionNoText;
                                  std::u16string_view text = VqWideView(versionText);
                                  const std::u16string_view word = u"Version";
                                  size_t pos = 0;
                                  while (pos < text.size() && (text[pos] == u' ' || text[pos] == u'\t')) ++pos;
                                  if (text.substr(pos, word.size()) != word) return kVersionNoNumber;
                                  pos += word.size();
                                  while (pos < text.size() && (text[pos] == u' ' || text[pos] == u'\t')) ++pos;
                                  if (pos >= text.size() || text[pos] < u'0' || text[pos] > u'9')
                                    return kVersionNoNumber;
                                  int major = 0;
                                  while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9' && major < 100000)
                                    major = major * 10 + (text[pos++] - u'0');
                                  versionClass_ = major < 7 ? 0 : major < 14 ? 1 : 2;
                                  return 0;
                                });
}

int Mapi4ExchangeImpl::InitializeJust1MailBox(const char16_t* mailboxName, const char16_t* serverName) {
  const char16_t* method = u"Mapi4ExchangeImpl::InitializeJust1MailBox";
  LogCalledFor(method, mailboxName ? mailboxName : u"");
  vq::mail::Guarded(method, kLineInitializeJust1MailBoxProfile, [&] {
    if (profileNeeded_ && serverName && *serverName) {
      char16_t user[260] = {};
      DWORD size = 260;
      if (GetUserNameW(user, &size)) {
        std::string server = Ansi(serverName, 260), account = Ansi(user, 260);
        HRESULT init = MAPIInitialize(nullptr);
        profileNeeded_ = MapiFunction::CreateProfile(kProfileName, server.c_str(), account.c_str(), "MSEMS", 0);
        if (SUCCEEDED(init)) MAPIUninitialize();
      }
    }
  });
  return vq::mail::Guarded<int>(method, kLineInitializeJust1MailBoxOpen, kPeerInitializeFault, [&]() -> int {
    DeleteMailBoxes();
    ReInitializeMapi();
    ++initializeCount_;
    g_instance = this;
    return DoGetMailBox(mailboxName);
  });
}

int Mapi4ExchangeImpl::UnInitialize() {
  vq::mail::Guarded(u"Mapi4ExchangeImpl::UnInitialize", kLineUnInitialize, [&] {
    DeleteMailBoxes();
    ReleaseSession();
  });
  return 0;
}

int Mapi4ExchangeImpl::GetMailBoxCount() {
  return vq::mail::Guarded(u"Mapi4ExchangeImpl::GetMailBoxCount", kLineGetMailBoxCount, 0, [&]() -> int {
    workerEvent_.Reset();
    bool empty;
    {
      NamedLockGuard guard(&lock_, u"Mapi4ExchangeImpl::GetMailBoxCount");
      empty = mailboxes_.empty();
    }
    // Only a running worker can fill the map meanwhile.
    if (empty && workerThreadId_) workerEvent_.Wait(600000);
    NamedLockGuard guard(&lock_, u"Mapi4ExchangeImpl::GetMailBoxCount");
    return static_cast<int>(mailboxes_.size());
  });
}

int Mapi4ExchangeImpl::GetMailBox(const char16_t* name, MapiMailBox** mailbox) {
  const char16_t* method = u"Mapi4ExchangeImpl::GetMailBox";
  return vq::mail::Guarded<int>(method, kLineGetMailBoxByName, kLookupFault, [&]() -> int {
    if (mailbox) *mailbox = nullptr;
    if (!name || !mailbox) return kLookupUnknown;
    std::u16string key = LowerName(VqWideView(name));
    auto find = [&]() -> MailBoxImpl* {
      NamedLockGuard guard(&lock_, u"Mapi4ExchangeImpl::GetMailBox");
      auto it = mailboxes_.find(key);
      return it == mailboxes_.end() ? nullptr : it->second.get();
    };
    MailBoxImpl* found = find();
    if (!found && workerThreadId_) {
      // The worker opens queued names; without it nothing would serve the
      // queue and the wait would only cost time.
      {
        NamedLockGuard guard(&lock_, u"Mapi4ExchangeImpl::GetMailBox");
        pendingNames_.push_back(key);
      }
      workerEvent_.Reset();
      workerEvent_.Wait(60000);
      found = find();
    }
    if (!found) {
      WriteMailLog(u"%s no mailBox %s\n", method, key.c_str());
      return kLookupUnknown;
    }
    *mailbox = found->GetMapiMailBox();
    return 0;
  });
}

int Mapi4ExchangeImpl::GetMailBox(int index, MapiMailBox** mailbox) {
  return vq::mail::Guarded<int>(u"Mapi4ExchangeImpl::GetMailBox", kLineGetMailBoxAt, kLookupFault, [&]() -> int {
    if (mailbox) *mailbox = nullptr;
    NamedLockGuard guard(&lock_, u"Mapi4ExchangeImpl::GetMailBox");
    if (!mailbox || index < 0 || static_cast<size_t>(index) >= mailboxes_.size()) {
      WriteMailLog(u"%s no item %d\n", u"Mapi4ExchangeImpl::GetMailBox", index);
      return kLookupUnknown;
    }
    auto it = mailboxes_.begin();
    std::advance(it, index);
    *mailbox = it->second->GetMapiMailBox();
    return 0;
  });
}

// Cuts at each '\'. "box1\Inbox\" gives "box1" and "Inbox", as a trailing '\' adds no empty piece;
// a leading or doubled one does. An empty path gives 0 pieces.
int Mapi4ExchangeImpl::SplitPathIntoFolder(const char16_t* path, std::vector<std::u16string>* pieces) {
  if (!pieces) return 0;
  pieces->clear();
  std::u16string_view text = VqWideView(path);
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == u'\\') {
      pieces->emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  if (start < text.size()) pieces->emplace_back(text.substr(start));
  return static_cast<int>(pieces->size());
}

MailFolderImpl* Mapi4ExchangeImpl::GetFolderImpleByPath(const char16_t* path) {
  const char16_t* method = u"Mapi4ExchangeImpl::GetFolderImpleByPath";
  return vq::mail::Guarded<MailFolderImpl*>(method, kLineGetFolderImpleByPath, nullptr, [&]() -> MailFolderImpl* {
    std::vector<std::u16string> pieces;
    if (SplitPathIntoFolder(path, &pieces) < 1) {
      LogFailedAt(method, kLineNoPathPieces);
      return nullptr;
    }
    std::u16string key = LowerName(pieces[0]);
    MailBoxImpl* box = nullptr;
    {
      NamedLockGuard guard(&lock_, u"Mapi4ExchangeImpl::GetFolderImpleByPath");
      auto it = mailboxes_.find(key);
      if (it == mailboxes_.end()) {
        LogFailedAt(method, kLineNoSuchMailbox);
        for (const auto& entry : mailboxes_)
          WriteMailLog(u"mailbox name match, %s <=> %s", key.c_str(), entry.first.c_str());
        return nullptr;
      }
      box = it->second.get();
    }
    if (pieces.size() < 2) {
      LogFailedAt(method, kLineNoFolderPiece);
      return nullptr;
    }
    MailFolderImpl* folder = box->GetSubFolder(pieces[1].c_str());
    for (size_t i = 2; folder && i < pieces.size(); ++i) folder = folder->GetSubFolder(pieces[i].c_str());
    if (!folder) LogFailedAt(method, kLineNoSuchFolder);
    return folder;
  });
}

int Mapi4ExchangeImpl::GetMailFolder(const char16_t* folderPath, MapiMailFolder** folder) {
  const char16_t* method = u"Mapi4ExchangeImpl::GetMailFolder";
  return vq::mail::Guarded<int>(method, kLineGetMailFolder, kLookupUnknown, [&]() -> int {
    if (!folderPath || !folder) {
      LogFailedAt(method, kLineFolderArguments);
      return kLookupUnknown;
    }
    MailFolderImpl* found = GetFolderImpleByPath(folderPath);
    if (!found) {
      LogFailedGot(method, kLineFolderNotFound, folderPath);
      return 0;
    }
    *folder = found->GetMapiMailFolder();
    return 0;
  });
}

int Mapi4ExchangeImpl::GetMailMsg(const char16_t* messagePath, const char16_t* subject, const char16_t* sender,
                                  const SYSTEMTIME* submitTime, MapiMailMessage** message) {
  const char16_t* method = u"Mapi4ExchangeImpl::GetMailMsg";
  return vq::mail::Guarded<int>(method, kLineGetMailMsg, kLookupMessageFault, [&]() -> int {
    if (!messagePath || !message) return kLookupUnknown;
    std::u16string path(VqWideView(messagePath));
    size_t cut = path.rfind(u'\\');
    if (cut == std::u16string::npos) {
      WriteMailLog(u"%s:%d %s failed\n", method, kLineMessageWithoutFolder, messagePath);
      return kLookupNoFolderInPath;
    }
    MapiMailFolder* folder = nullptr;
    if (GetMailFolder(path.substr(0, cut).c_str(), &folder) != 0 || !folder) return kLookupNotFound;
    int count = folder->GetMailMessageCount();
    for (int i = 0; i < count; ++i) {
      MapiMailMessage* candidate = nullptr;
      if (folder->GetMailMessage(i, &candidate) != 0 || !candidate) continue;
      if (candidate->path == path && VqWcsICmp(candidate->subject.c_str(), subject) == 0 &&
          VqWcsICmp(candidate->from.c_str(), sender) == 0 && submitTime &&
          std::memcmp(&candidate->submitTime, submitTime, sizeof(SYSTEMTIME)) == 0) {
        *message = candidate;
        return 0;
      }
    }
    return kLookupNotFound;
  });
}

// With a worker running, the profile is made on its thread and its result handed back, or -1 after
// 60 seconds without an answer; otherwise the call is made here. The names are cut to 259 bytes
// either way.
int Mapi4ExchangeImpl::CreateProfile(const char16_t* profile, const char16_t* server, const char16_t* user) {
  std::string a = Ansi(profile, 260), b = Ansi(server, 260), c = Ansi(user, 260);
  if (workerThreadId_) {
    // The arguments must be in place before WaitForWorker posts the command that tells the worker
    // to use them.
    workerProfile_ = a;
    workerServer_ = b;
    workerUser_ = c;
    return WaitForWorker(kWorkerCreateProfile, 60000) == 0 ? lastWorkerResult_.load() : -1;
  }
  return MapiFunction::CreateProfile(profile ? a.c_str() : nullptr, server ? b.c_str() : nullptr,
                                     user ? c.c_str() : nullptr, "MSEMS", 0);
}

bool Mapi4ExchangeImpl::IsUseMapi() { return useMapi_ != 0; }

// Posts one command and waits for the event. lastWorkerResult_ is worth reading only after a 0; a
// wait that ran out gives -1.
int Mapi4ExchangeImpl::WaitForWorker(int32_t command, uint32_t milliseconds) {
  // Reset before the command is posted, so that a quick answer is not lost.
  workerEvent_.Reset();
  workerCommand_ = command;
  return workerEvent_.Wait(milliseconds) == WAIT_OBJECT_0 ? 0 : -1;
}

MailMessageImpl* Mapi4ExchangeImpl::GetMailMsgImpl4Restore(MapiMailMessage* record, const char16_t* msgPath) {
  const char16_t* method = u"Mapi4ExchangeImpl::GetMailMsgImpl4Restore";
  return vq::mail::Guarded<MailMessageImpl*>(
      method, kLineGetMailMsgImpl4RestorePath, nullptr, [&]() -> MailMessageImpl* {
        MailFolderImpl* folder = nullptr;
        if (MailMessageImpl* present = FindForRestore(record, method, kLineRestorePathFolder, &folder)) return present;
        if (!folder) return nullptr;
        return msgPath ? folder->ImportMessageFromFile(msgPath, record) : nullptr;
      });
}

MailMessageImpl* Mapi4ExchangeImpl::GetMailMsgImpl4Restore(MapiMailMessage* record, const void* bytes,
                                                           uint32_t length) {
  const char16_t* method = u"Mapi4ExchangeImpl::GetMailMsgImpl4Restore";
  return vq::mail::Guarded<MailMessageImpl*>(
      method, kLineGetMailMsgImpl4RestoreBytes, nullptr, [&]() -> MailMessageImpl* {
        MailFolderImpl* folder = nullptr;
        if (MailMessageImpl* present = FindForRestore(record, method, kLineRestoreBytesFolder, &folder)) return present;
        if (!folder) return nullptr;
        if (!bytes) return nullptr;
        const std::u16string name = TempMsgFiles::PathFor(this);
        const char16_t* path = name.c_str();
        HANDLE file =
            CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
          WriteMailLog(u"%s:%d failed CreateFile %X\n", method, kLineRestoreFileCreate, GetLastError());
          return nullptr;
        }
        DWORD written = 0;
        if (!WriteFile(file, bytes, length, &written, nullptr) || written != length)
          WriteMailLog(u"%s:%d writed failed %X\n", method, kLineRestoreFileWrite, GetLastError());
        CloseHandle(file);
        MailMessageImpl* imported = folder->ImportMessageFromFile(path, record);
        DeleteFileW(path);
        return imported;
      });
}

MailMessageImpl* Mapi4ExchangeImpl::GetMailMsgImpl4RestoreWithMem(MapiMailMessage* record, IMapiBuffer* buffer) {
  const char16_t* method = u"Mapi4ExchangeImpl::GetMailMsgImpl4RestoreWithMem";
  return vq::mail::Guarded<MailMessageImpl*>(
      method, kLineGetMailMsgImpl4RestoreWithMem, nullptr, [&]() -> MailMessageImpl* {
        MailFolderImpl* folder = nullptr;
        if (MailMessageImpl* present = FindForRestore(record, method, kLineRestoreMemoryFolder, &folder))
          return present;
        if (!folder) return nullptr;
        return buffer ? folder->ImportMessageFromMemory(buffer, record) : nullptr;
      });
}

MailFolderImpl* Mapi4ExchangeImpl::GetMailFolderImpl4Restore(MapiMailFolder* record) {
  const char16_t* method = u"Mapi4ExchangeImpl::GetMailFolderImpl4Restore";
  return vq::mail::Guarded<MailFolderImpl*>(method, kLineGetMailFolderImpl4Restore, nullptr, [&]() -> MailFolderImpl* {
    if (!record) return nullptr;
    MailFolderImpl* folder = GetFolderImpleByPath(record->fullPath.c_str());
    if (!folder) LogFailedGot(method, kLineRestoreFolderNotFound, record->fullPath.c_str());
    return folder;
  });
}

MailMessageImpl* Mapi4ExchangeImpl::FindForRestore(MapiMailMessage* record, const char16_t* method, int line,
                                                   MailFolderImpl** folder) {
  *folder = nullptr;
  if (!record) {
    LogNote(method, u"invalid input");
    return nullptr;
  }
  *folder = GetFolderImpleByPath(FolderPathOf(record->path).c_str());
  if (!*folder) {
    LogFailedGot(method, line, record->path.c_str());
    return nullptr;
  }
  return (*folder)->GetMailMessage(record);
}

// Cuts from the last '\' on, so "box1\Inbox\" gives "box1\Inbox"; a text without '\' is returned
// whole.
std::u16string Mapi4ExchangeImpl::FolderPathOf(const std::u16string& messagePath) {
  size_t cut = messagePath.rfind(u'\\');
  return cut == std::u16string::npos ? messagePath : messagePath.substr(0, cut);
}
