// The mailbox-access object's worker thread, offered for callers that open
// many mailboxes in the background (the backup task never starts it): it
// runs its own session and serves the commands and the queue of mailbox
// names.
#include "ExchangeBackup/MailAccess/Mapi4ExchangeImpl.h"

#include "ExchangeBackup/MailAccess/CrashGuard.h"
#include "ExchangeBackup/MailAccess/MailLog.h"
#include "ExchangeBackup/MailAccess/MapiSessionFunction.h"
#include "Platform/Win32/Clock.h"

namespace {

// Source lines of the guarded operations, as the crash line reports them.
constexpr int kLineStaticBrowserOtherMailBoxThread = 1180;
constexpr int kLineBrowserOtherMailBoxThread = 1250;

}  // namespace

// Clears the stop flag first, so a call on a running worker cancels a stop request and answers
// with the id it already has. The id comes from a counter that starts at 1 and is not the Windows
// thread id; 0 means the thread could not be started.
uint32_t Mapi4ExchangeImpl::StartBrowserThread() {
  stopWorker_ = 0;
  if (workerThread_ && workerThreadId_) return workerThreadId_;
  workerThread_ = std::make_unique<CVqThread>();
  // Reset before the start: the worker sets this event on entry, and a signal left from an earlier
  // command would end the wait below too early.
  workerEvent_.Reset();
  if (!workerThread_->Start(&Mapi4ExchangeImpl::Static_BrowserOtherMailBoxThread, this)) {
    workerThread_.reset();
    return 0;
  }
  workerEvent_.Wait(60000);
  static uint32_t nextId = 1;
  workerThreadId_ = nextId++;
  return workerThreadId_;
}

// The loop reads the stop flag between passes, so a mailbox being opened is finished first. If the
// bounded wait runs out, Join waits for the real end, because the thread still uses this object.
// Clearing the id lets the next start create a new thread.
int Mapi4ExchangeImpl::StopBrowserThread() {
  if (!workerThread_) return 0;
  stopWorker_ = 1;
  workerEvent_.Set();
  if (workerThread_->Wait(1000) != WAIT_OBJECT_0) workerThread_->Join();
  workerThread_.reset();
  workerThreadId_ = 0;
  return 0;
}

DWORD Mapi4ExchangeImpl::Static_BrowserOtherMailBoxThread(void* holder) {
  if (!holder) return static_cast<DWORD>(-1);
  return vq::mail::Guarded<DWORD>(u"Mapi4ExchangeImpl::Static_BrowserOtherMailBoxThread",
                                  kLineStaticBrowserOtherMailBoxThread, static_cast<DWORD>(-1), [&]() -> DWORD {
                                    return static_cast<Mapi4ExchangeImpl*>(holder)->BrowserOtherMailBoxThread();
                                  });
}

DWORD Mapi4ExchangeImpl::BrowserOtherMailBoxThread() {
  const char16_t* method = u"Mapi4ExchangeImpl::BrowserOtherMailBoxThread";
  workerEvent_.Set();
  std::map<std::u16string, std::string> known;
  while (!stopWorker_) {
    vq::mail::Guarded(method, kLineBrowserOtherMailBoxThread, [&] {
      int32_t command = workerCommand_;
      if (command == kWorkerCreateProfile) {
        UnInitialize();
        MAPIInitialize(nullptr);
        lastWorkerResult_ = MapiFunction::CreateProfile(workerProfile_.c_str(), workerServer_.c_str(),
                                                        workerUser_.c_str(), "MSEMS", versionClass_);
        workerCommand_ = 0;
        workerEvent_.Set();
        MAPIUninitialize();
        return;
      }
      if (command == kWorkerCheckMapi) {
        UnInitialize();
        lastWorkerResult_ = CanUseMapi2BackupImpl(workerCheckServer_.c_str());
        workerCommand_ = 0;
        workerEvent_.Set();
        return;
      }
      if (command == kWorkerEnumerate) {
        workerCommand_ = 0;
        workerEvent_.Set();
        UnInitialize();
        ReInitializeMapi();
        GetMailBoxTableWithAddressBook(&known);
        if (known.empty()) GetMailBoxTableWithExchange(&known);
        return;
      }
      bool queued;
      {
        NamedLockGuard guard(&lock_, u"Mapi4ExchangeImpl::BrowserOtherMailBoxThread");
        queued = !pendingNames_.empty();
      }
      if (!queued && known.empty()) {
        // Nothing to do until the next command or name.
        Sleep(100);
        return;
      }
      if (!session_) ReInitializeMapi();
      if (queued) {
        std::u16string name;
        {
          NamedLockGuard guard(&lock_, u"Mapi4ExchangeImpl::BrowserOtherMailBoxThread");
          name = pendingNames_.front();
          pendingNames_.pop_front();
        }
        auto it = known.find(name);
        if (it != known.end()) {
          CreateMailBoxPeer(it->second, it->first);
          known.erase(it);
        }
        workerEvent_.Set();
        return;
      }
      auto first = known.begin();
      CreateMailBoxPeer(first->second, first->first);
      known.erase(first);
      if (known.empty()) {
        // Every mailbox is open: the worker's session ends.
        ReleaseSession();
        workerEvent_.Set();
        LogNote(method, u"finished browser");
      }
    });
  }
  return 0;
}
