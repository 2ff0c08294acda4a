#include "ExchangeBackup/MailAccess/Mapi4ExchangeImpl.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ExchangeBackup/MailAccess/MailBoxImpl.h"
#include "ExchangeBackup/MailAccess/MailFolderImpl.h"
#include "ExchangeBackup/MailAccess/CrashGuard.h"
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

Mapi4ExchangeImpl* g_instance = nullptr;

template <class T>
void ReleaseObject(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

const char kProfileName[] = "QuenfieldProfile";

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
  try {
    vq::mail::GuardScope guardScope;
    DeleteMailBoxes();
    ReleaseSession();
  } catch (...) {
    WriteMailLog(MAIL_CRASH_LINE, u"Mapi4ExchangeImpl::~Mapi4ExchangeImpl", 120);
  }
  if (g_instance == this) g_instance = nullptr;
}

Mapi4ExchangeImpl* Mapi4ExchangeImpl::GetInstance() { return g_instance; }

void Mapi4ExchangeImpl::SetInstance(Mapi4ExchangeImpl* holder) { g_instance = holder; }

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
    delete entry.second;
    // The mailbox's store was opened by this object: logged off and given
    // back here, so that no store outlives its mailbox.
    if (store) {
      MapiFunction::MailboxLogOff(store);
      store->Release();
    }
  }
  mailboxes_.clear();
}

int Mapi4ExchangeImpl::ReleaseSession() {
  if (defaultStore_) {
    MapiFunction::MailboxLogOff(defaultStore_);
    ReleaseObject(defaultStore_);
  }
  if (session_) {
    session_->Logoff(0, 0, 0);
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
  try {
    vq::mail::GuardScope guardScope;
    if (!versionText) return -2;
    std::u16string_view text = VqWideView(versionText);
    const std::u16string_view word = u"Version";
    size_t pos = 0;
    while (pos < text.size() && (text[pos] == u' ' || text[pos] == u'\t')) ++pos;
    if (text.substr(pos, word.size()) != word) return -3;
    pos += word.size();
    while (pos < text.size() && (text[pos] == u' ' || text[pos] == u'\t')) ++pos;
    if (pos >= text.size() || text[pos] < u'0' || text[pos] > u'9') return -3;
    int major = 0;
    while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9' && major < 100000)
      major = major * 10 + (text[pos++] - u'0');
    versionClass_ = major < 7 ? 0 : major < 14 ? 1 : 2;
    return 0;
  } catch (...) {
    WriteMailLog(MAIL_CRASH_LINE, u"Mapi4ExchangeImpl::SetExchangeVersion", 214);
    return -1;
  }
}

int Mapi4ExchangeImpl::InitializeJust1MailBox(const char16_t* mailboxName, const char16_t* serverName) {
  const char16_t* method = u"Mapi4ExchangeImpl::InitializeJust1MailBox";
  WriteMailLog(u"%s : %s\n", method, mailboxName ? mailboxName : u"");
  try {
    vq::mail::GuardScope guardScope;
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
  } catch (...) {
    WriteMailLog(MAIL_CRASH_LINE, method, 262);
  }
  try {
    vq::mail::GuardScope guardScope;
    DeleteMailBoxes();
    ReInitializeMapi();
    ++initializeCount_;
    g_instance = this;
    return DoGetMailBox(mailboxName);
  } catch (...) {
    WriteMailLog(MAIL_CRASH_LINE, method, 275);
    return -3;
  }
}

int Mapi4ExchangeImpl::UnInitialize() {
  try {
    vq::mail::GuardScope guardScope;
    DeleteMailBoxes();
    ReleaseSession();
  } catch (...) {
    WriteMailLog(MAIL_CRASH_LINE, u"Mapi4ExchangeImpl::UnInitialize", 301);
  }
  return 0;
}

int Mapi4ExchangeImpl::GetMailBoxCount() {
  try {
    vq::mail::GuardScope guardScope;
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
  } catch (...) {
    WriteMailLog(MAIL_CRASH_LINE, u"Mapi4ExchangeImpl::GetMailBoxCount", 330);
    return 0;
  }
}

int Mapi4ExchangeImpl::GetMailBox(const char16_t* name, MapiMailBox** mailbox) {
  const char16_t* method = u"Mapi4ExchangeImpl::GetMailBox";
  try {
    vq::mail::GuardScope guardScope;
    if (mailbox) *mailbox = nullptr;
    if (!name || !mailbox) return -1;
    std::u16string key = LowerName(VqWideView(name));
    auto find = [&]() -> MailBoxImpl* {
      NamedLockGuard guard(&lock_, u"Mapi4ExchangeImpl::GetMailBox");
      auto it = mailboxes_.find(key);
      return it == mailboxes_.end() ? nullptr : it->second;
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
      return -1;
    }
    *mailbox = found->GetMapiMailBox();
    return 0;
  } catch (...) {
    WriteMailLog(MAIL_CRASH_LINE, method, 372);
    return -2;
  }
}

int Mapi4ExchangeImpl::GetMailBox(int index, MapiMailBox** mailbox) {
  try {
    vq::mail::GuardScope guardScope;
    if (mailbox) *mailbox = nullptr;
    NamedLockGuard guard(&lock_, u"Mapi4ExchangeImpl::GetMailBox");
    if (!mailbox || index < 0 || static_cast<size_t>(index) >= mailboxes_.size()) {
      WriteMailLog(u"%s no item %d\n", u"Mapi4ExchangeImpl::GetMailBox", index);
      return -1;
    }
    auto it = mailboxes_.begin();
    std::advance(it, index);
    *mailbox = it->second->GetMapiMailBox();
    return 0;
  } catch (...) {
    WriteMailLog(MAIL_CRASH_LINE, u"Mapi4ExchangeImpl::GetMailBox", 398);
    return -2;
  }
}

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
  try {
    vq::mail::GuardScope guardScope;
    std::vector<std::u16string> pieces;
    if (SplitPathIntoFolder(path, &pieces) < 1) {
      WriteMailLog(u"%s:%d failed\n", method, 430);
      return nullptr;
    }
    std::u16string key = LowerName(pieces[0]);
    MailBoxImpl* box = nullptr;
    {
      NamedLockGuard guard(&lock_, u"Mapi4ExchangeImpl::GetFolderImpleByPath");
      auto it = mailboxes_.find(key);
      if (it == mailboxes_.end()) {
        WriteMailLog(u"%s:%d failed\n", method, 440);
        for (const auto& entry : mailboxes_)
          WriteMailLog(u"mailbox name match, %s <=> %s", key.c_str(), entry.first.c_str());
        return nullptr;
      }
      box = it->second;
    }
    if (pieces.size() < 2) {
      WriteMailLog(u"%s:%d failed\n", method, 448);
      return nullptr;
    }
    MailFolderImpl* folder = box->GetSubFolder(pieces[1].c_str());
    for (size_t i = 2; folder && i < pieces.size(); ++i) folder = folder->GetSubFolder(pieces[i].c_str());
    if (!folder) WriteMailLog(u"%s:%d failed\n", method, 455);
    return folder;
  } catch (...) {
    WriteMailLog(MAIL_CRASH_LINE, method, 460);
    return nullptr;
  }
}

int Mapi4ExchangeImpl::GetMailFolder(const char16_t* folderPath, MapiMailFolder** folder) {
  const char16_t* method = u"Mapi4ExchangeImpl::GetMailFolder";
  try {
    vq::mail::GuardScope guardScope;
    if (!folderPath || !folder) {
      WriteMailLog(u"%s:%d failed\n", method, 470);
      return -1;
    }
    MailFolderImpl* found = GetFolderImpleByPath(folderPath);
    if (!found) {
      WriteMailLog(u"%s:%d failed got %s\n", method, 476, folderPath);
      return 0;
    }
    *folder = found->GetMapiMailFolder();
    return 0;
  } catch (...) {
    WriteMailLog(MAIL_CRASH_LINE, method, 482);
    return -1;
  }
}

int Mapi4ExchangeImpl::GetMailMsg(const char16_t* messagePath, const char16_t* subject, const char16_t* sender,
                                  const SYSTEMTIME* submitTime, MapiMailMessage** message) {
  const char16_t* method = u"Mapi4ExchangeImpl::GetMailMsg";
  try {
    vq::mail::GuardScope guardScope;
    if (!messagePath || !message) return -1;
    std::u16string path(VqWideView(messagePath));
    size_t cut = path.rfind(u'\\');
    if (cut == std::u16string::npos) {
      WriteMailLog(u"%s:%d %s failed\n", method, 498, messagePath);
      return -2;
    }
    MapiMailFolder* folder = nullptr;
    if (GetMailFolder(path.substr(0, cut).c_str(), &folder) != 0 || !folder) return -3;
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
    return -3;
  } catch (...) {
    WriteMailLog(MAIL_CRASH_LINE, method, 520);
    return -4;
  }
}

int Mapi4ExchangeImpl::CreateProfile(const char16_t* profile, const char16_t* server, const char16_t* user) {
  std::string a = Ansi(profile, 260), b = Ansi(server, 260), c = Ansi(user, 260);
  if (workerThreadId_) {
    workerProfile_ = a;
    workerServer_ = b;
    workerUser_ = c;
    return WaitForWorker(kWorkerCreateProfile, 60000) == 0 ? lastWorkerResult_.load() : -1;
  }
  return MapiFunction::CreateProfile(profile ? a.c_str() : nullptr, server ? b.c_str() : nullptr,
                                     user ? c.c_str() : nullptr, "MSEMS", 0);
}

bool Mapi4ExchangeImpl::IsUseMapi() { return useMapi_ != 0; }

int Mapi4ExchangeImpl::WaitForWorker(int32_t command, uint32_t milliseconds) {
  // Reset before the command is posted, so that a quick answer is not lost.
  workerEvent_.Reset();
  workerCommand_ = command;
  return workerEvent_.Wait(milliseconds) == WAIT_OBJECT_0 ? 0 : -1;
}

MailMessageImpl* Mapi4ExchangeImpl::GetMailMsgImpl4Restore(MapiMailMessage* record, const char16_t* msgPath) {
  const char16_t* method = u"Mapi4ExchangeImpl::GetMailMsgImpl4Restore";
  try {
    vq::mail::GuardScope guardScope;
    MailFolderImpl* folder = nullptr;
    if (MailMessageImpl* present = FindForRestore(record, method, 560, &folder)) return present;
    if (!folder) return nullptr;
    return msgPath ? folder->ImportMessageFromFile(msgPath, record) : nullptr;
  } catch (...) {
    WriteMailLog(MAIL_CRASH_LINE, method, 570);
    return nullptr;
  }
}

MailMessageImpl* Mapi4ExchangeImpl::GetMailMsgImpl4Restore(MapiMailMessage* record, const void* bytes,
                                                           uint32_t length) {
  const char16_t* method = u"Mapi4ExchangeImpl::GetMailMsgImpl4Restore";
  try {
    vq::mail::GuardScope guardScope;
    MailFolderImpl* folder = nullptr;
    if (MailMessageImpl* present = FindForRestore(record, method, 590, &folder)) return present;
    if (!folder) return nullptr;
    if (!bytes) return nullptr;
    const std::u16string name = TempMsgFiles::PathFor(this);
    const char16_t* path = name.c_str();
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      WriteMailLog(u"%s:%d failed CreateFile %X\n", method, 604, GetLastError());
      return nullptr;
    }
    DWORD written = 0;
    if (!WriteFile(file, bytes, length, &written, nullptr) || written != length)
      WriteMailLog(u"%s:%d writed failed %X\n", method, 609, GetLastError());
    CloseHandle(file);
    MailMessageImpl* imported = folder->ImportMessageFromFile(path, record);
    DeleteFileW(path);
    return imported;
  } catch (...) {
    WriteMailLog(MAIL_CRASH_LINE, method, 616);
    return nullptr;
  }
}

MailMessageImpl* Mapi4ExchangeImpl::GetMailMsgImpl4RestoreWithMem(MapiMailMessage* record, IMapiBuffer* buffer) {
  const char16_t* method = u"Mapi4ExchangeImpl::GetMailMsgImpl4RestoreWithMem";
  try {
    vq::mail::GuardScope guardScope;
    MailFolderImpl* folder = nullptr;
    if (MailMessageImpl* present = FindForRestore(record, method, 630, &folder)) return present;
    if (!folder) return nullptr;
    return buffer ? folder->ImportMessageFromMemory(buffer, record) : nullptr;
  } catch (...) {
    WriteMailLog(MAIL_CRASH_LINE, method, 637);
    return nullptr;
  }
}

MailFolderImpl* Mapi4ExchangeImpl::GetMailFolderImpl4Restore(MapiMailFolder* record) {
  const char16_t* method = u"Mapi4ExchangeImpl::GetMailFolderImpl4Restore";
  try {
    vq::mail::GuardScope guardScope;
    if (!record) return nullptr;
    MailFolderImpl* folder = GetFolderImpleByPath(record->fullPath.c_str());
    if (!folder) WriteMailLog(u"%s:%d failed got %s\n", method, 648, record->fullPath.c_str());
    return folder;
  } catch (...) {
    WriteMailLog(MAIL_CRASH_LINE, method, 652);
    return nullptr;
  }
}

MailMessageImpl* Mapi4ExchangeImpl::FindForRestore(MapiMailMessage* record, const char16_t* method, int line,
                                                   MailFolderImpl** folder) {
  *folder = nullptr;
  if (!record) {
    WriteMailLog(u"%s invalid input\n", method);
    return nullptr;
  }
  *folder = GetFolderImpleByPath(FolderPathOf(record->path).c_str());
  if (!*folder) {
    WriteMailLog(u"%s:%d failed got %s\n", method, line, record->path.c_str());
    return nullptr;
  }
  return (*folder)->GetMailMessage(record);
}

std::u16string Mapi4ExchangeImpl::FolderPathOf(const std::u16string& messagePath) {
  size_t cut = messagePath.rfind(u'\\');
  return cut == std::u16string::npos ? messagePath : messagePath.substr(0, cut);
}
