#include "ExchangeBackup/MailAccess/MAPIExchangeExEWSImpl.h"

#include <new>

#include "ExchangeBackup/MailAccess/CrashGuard.h"
#include "ExchangeBackup/MailAccess/DotNetEWSMailBoxImpl.h"
#include "ExchangeBackup/MailAccess/EWSMailBoxImpl.h"
#include "ExchangeBackup/MailAccess/EwsFailLog.h"
#include "ExchangeBackup/MailAccess/MailLog.h"
#include "ExchangeBackup/MailAccess/NamedLock.h"
#include "ExchangeBackup/MailAccess/QfExchangeConfig.h"
#include "Platform/Com/ComRuntime.h"
#include "Platform/Mapi/MapiSystem.h"

namespace {

constexpr char16_t kInitialEws[] = u"CMAPIExchangeExEWSImpl::InitialEWS";

// Source lines of the guarded operations, as the crash line reports them.
constexpr int kLineSetExchangeVersion = 94;
constexpr int kLineInitialEws = 109;
constexpr int kLineInitializeJust1MailBox = 201;
constexpr int kLineGetMailBox = 225;

// "Version %d.%d": the literal word, then two numbers separated by a dot
// (blanks may stand before each number). False when fewer than two are read.
bool ReadMajorMinor(const char16_t* text, int* major, int* minor) {
  const std::u16string word = u"Version";
  const char16_t* p = text;
  while (*p == u' ' || *p == u'\t') ++p;
  // The terminator differs from each letter of the word, so a text that is too short fails here
  // before the pointer runs past its end.
  for (char16_t c : word) {
    if (*p++ != c) return false;
  }
  auto number = [&p](int* out) {
    while (*p == u' ' || *p == u'\t' || *p == u'\r' || *p == u'\n') ++p;
    bool negative = false;
    // Either sign is consumed, but only a minus sets the flag.
    if (*p == u'-' || *p == u'+') negative = *p++ == u'-';
    if (*p < u'0' || *p > u'9') return false;
    long long value = 0;
    while (*p >= u'0' && *p <= u'9' && value < 1000000000) value = value * 10 + (*p++ - u'0');
    *out = static_cast<int>(negative ? -value : value);
    return true;
  };
  // The dot must follow the major number directly. "Version 15.1 (Build 7)" gives 15 and 1, with
  // the rest ignored, while "Version 15 .1" fails.
  if (!number(major) || *p++ != u'.') return false;
  return number(minor);
}

// A copy of a secret that is cleared when it goes.
class SecretText {
 public:
  explicit SecretText(std::u16string text) : text_(std::move(text)) {}
  ~SecretText() {
    // Writes through a volatile pointer cannot be optimized away, as plain writes to a string
    // about to be destroyed could be.
    volatile char16_t* units = text_.data();
    for (size_t i = 0; i < text_.size(); ++i) units[i] = 0;
  }
  // Copying is barred so that no second holder of the text comes about.
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  const std::u16string& text() const { return text_; }

 private:
  std::u16string text_;
};

}  // namespace

CMAPIExchangeExEWSImpl::CMAPIExchangeExEWSImpl() {
  char16_t user[261] = {};
  DWORD size = 261;
  if (GetUserNameW(user, &size)) WriteMailLog(u"Exchange mailbox process under user: %s", user);
}

CMAPIExchangeExEWSImpl::~CMAPIExchangeExEWSImpl() {
  // The mailbox objects hold proxies of the runtime: they go first.
  DropMailBoxes();
  m_comAdapter.Reset();
  m_dotNet.reset();
}

// Deletes the mailbox objects before the proxies they use, both under the lock. Pointers handed
// out earlier by GetMailBox must not be used afterwards.
void CMAPIExchangeExEWSImpl::DropMailBoxes() {
  NamedLockGuard guard(&lock_, u"CMAPIExchangeExEWSImpl::DropMailBoxes");
  DeleteMailBoxes();
  m_mailboxProxies.clear();
}

// This override and the next three add nothing to the base: they work on the mail store even while
// an adapter is connected.
int CMAPIExchangeExEWSImpl::EnumMailBox(int logOn, uint8_t useMapi) {
  return Mapi4ExchangeImpl::EnumMailBox(logOn, useMapi);
}

int CMAPIExchangeExEWSImpl::CreateProfile(const char16_t* profile, const char16_t* server, const char16_t* user) {
  return Mapi4ExchangeImpl::CreateProfile(profile, server, user);
}

int CMAPIExchangeExEWSImpl::CanUseMapi2Backup(const char16_t* serverName) {
  return Mapi4ExchangeImpl::CanUseMapi2Backup(serverName);
}

uint32_t CMAPIExchangeExEWSImpl::StartBrowserThread() { return Mapi4ExchangeImpl::StartBrowserThread(); }

int CMAPIExchangeExEWSImpl::SetExchangeVersion(const char16_t* versionText, int defaultMajor, int defaultMinor) {
  return vq::mail::Guarded<int>(kSetVersionMethod, kLineSetExchangeVersion, kEwsNoVersion, [&]() -> int {
    const int provisional = Mapi4ExchangeImpl::SetExchangeVersion(versionText, defaultMajor, defaultMinor);
    if (versionText == nullptr) return provisional;
    WriteMailLog(u"%s:%d, ver = %s\r\n", kSetVersionMethod, __LINE__, versionText);
    const int thresholdMajor = vq::mail::ReadConfigInt(u"EWS_SUPPORT", u"MajorVersion", defaultMajor);
    const int thresholdMinor = vq::mail::ReadConfigInt(u"EWS_SUPPORT", u"MinVersion", defaultMinor);
    int major = 0, minor = 0;
    if (!ReadMajorMinor(versionText, &major, &minor)) return kEwsNoVersion;
    if (major > thresholdMajor || (major == thresholdMajor && minor >= thresholdMinor)) return InitialEWS();
    return provisional;
  });
}

int CMAPIExchangeExEWSImpl::InitialEWS() {
  int result = kEwsNotConnected;
  const int reached = vq::mail::Guarded(kInitialEws, kLineInitialEws, kGuardCaught, [&]() -> int {
    CoInitialize(nullptr);
    const std::u16string address = vq::mail::ReadConfigText(u"ExchangeServer", u"WebAdress");
    const std::u16string user = vq::mail::ReadConfigText(u"ExchangeServer", u"User");
    const SecretText password(vq::mail::ReadConfigText(u"ExchangeServer", u"PassWord"));
    const std::u16string domain = vq::mail::ReadConfigText(u"ExchangeServer", u"Domain");
    const bool trace = vq::mail::ReadConfigInt(u"Debug", u"Trace", 0) > 0;

    if (!m_dotNet) {
      m_dotNet.reset(new (std::nothrow) CDotNetEWSExchange());
      if (!m_dotNet) WriteFailStep(kInitialEws, __LINE__, static_cast<uint32_t>(-1));
    }
    if (m_dotNet) {
      if (m_dotNet->Initialize() == 0) {
        if (m_dotNet->Connect(address, domain, user, password.text(), trace) == 0) return kEwsConnected;
        result = kEwsConnectFailed;
      }
      WriteFailStep(kInitialEws, __LINE__, static_cast<uint32_t>(result));
      m_dotNet.reset();
    }

    if (!m_comAdapter) {
      const HRESULT hr = m_comAdapter.Create(CLSCTX_ALL);
      if (FAILED(hr)) {
        WriteFailStep(kInitialEws, __LINE__, static_cast<uint32_t>(hr));
        m_comAdapter.Reset();
        return result;
      }
    }
    const LONGLONG connected = m_comAdapter.Connect(address, domain, user, password.text(), trace ? 1 : 0);
    if (connected != 0) {
      WriteFailStep(kInitialEws, __LINE__, static_cast<uint32_t>(connected));
      m_comAdapter.Reset();
      return kEwsConnectFailed;
    }
    return kEwsConnected;
  });
  if (reached != kGuardCaught) return reached;
  // A fault (a COM error of the adapter included): no adapter stays half
  // set up, so later mailboxes open through the mail store.
  m_comAdapter.Reset();
  m_dotNet.reset();
  return result;
}

int CMAPIExchangeExEWSImpl::OpenThroughAdapter(const char16_t* method, const std::u16string& name,
                                               MailBoxImpl** opened) {
  *opened = nullptr;
  std::unique_ptr<CDotNetEWSMailBox> proxy;
  std::unique_ptr<MailBoxImpl> mailbox;
  if (m_dotNet) {
    proxy.reset(m_dotNet->OpenMailBox(name));
    if (!proxy) {
      WriteFailStep(method, __LINE__, 0);
      return kNoMailbox;
    }
    std::unique_ptr<CDotNetEWSMailBoxImpl> managed(new (std::nothrow) CDotNetEWSMailBoxImpl(proxy.get(), name));
    if (managed != nullptr && managed->ListingFailed()) {
      // Stored with less than it holds, the mailbox would pass for backed up.
      managed.reset();
      WriteFailStep(method, __LINE__, static_cast<uint32_t>(kListingFailed));
      return kListingFailed;
    }
    mailbox = std::move(managed);
  } else {
    vq::com::ComPtr<IDispatch> adapterMailbox = m_comAdapter.OpenMailBox(name);
    if (!adapterMailbox) {
      WriteFailStep(method, __LINE__, 0);
      return kNoMailbox;
    }
    mailbox.reset(new (std::nothrow) CEWSMailBoxImpl(adapterMailbox.Get(), name));
  }
  if (mailbox == nullptr || mailbox->GetFolderCount() <= 0) {
    const int result = mailbox ? kEmptyMailbox : kNoFolders;
    mailbox.reset();
    WriteFailStep(method, __LINE__, static_cast<uint32_t>(result));
    return result;
  }
  const std::u16string key = LowerName(name);
  NamedLockGuard guard(&lock_, u"CMAPIExchangeExEWSImpl::OpenThroughAdapter");
  *opened = mailbox.get();
  mailboxes_[key] = std::move(mailbox);
  if (proxy) m_mailboxProxies[key] = std::move(proxy);
  return kOpened;
}

int CMAPIExchangeExEWSImpl::InitializeJust1MailBox(const char16_t* mailboxName, const char16_t* serverName) {
  constexpr char16_t kMethod[] = u"CMAPIExchangeExEWSImpl::InitializeJust1MailBox";
  if (!m_dotNet && !m_comAdapter) return Mapi4ExchangeImpl::InitializeJust1MailBox(mailboxName, serverName);
  int result = kOneAdapterFailed;
  const int reached = vq::mail::Guarded(kMethod, kLineInitializeJust1MailBox, kGuardCaught, [&]() -> int {
    LogCalledFor(kMethod, mailboxName ? mailboxName : u"");
    DropMailBoxes();
    if (mailboxName == nullptr) return kOneNoMailbox;
    MailBoxImpl* opened = nullptr;
    try {
      result = OpenThroughAdapter(kMethod, mailboxName, &opened);
    } catch (const vq::com::ComError& error) {
      WriteFailStep(kMethod, __LINE__, static_cast<uint32_t>(error.Error()));
      return kOneAdapterFailed;
    }
    // No mailbox of that name is a failure of the open, not a success
    // without a mailbox.
    return result == kNoMailbox ? kOneNoMailbox : result;
  });
  return reached == kGuardCaught ? kOneAdapterFailed : reached;
}

int CMAPIExchangeExEWSImpl::GetMailBox(const char16_t* name, MapiMailBox** mailbox) {
  constexpr char16_t kMethod[] = u"CMAPIExchangeExEWSImpl::GetMailBox";
  if (mailbox == nullptr) return kLookupFault;
  *mailbox = nullptr;
  if (!m_dotNet && !m_comAdapter) return Mapi4ExchangeImpl::GetMailBox(name, mailbox);
  int result = 0;
  const int reached = vq::mail::Guarded(kMethod, kLineGetMailBox, kGuardCaught, [&]() -> int {
    if (name == nullptr) return kLookupUnknown;
    const std::u16string key = LowerName(name);
    {
      NamedLockGuard guard(&lock_, u"CMAPIExchangeExEWSImpl::GetMailBox");
      auto filed = mailboxes_.find(key);
      if (filed != mailboxes_.end()) {
        *mailbox = filed->second->GetMapiMailBox();
        return 0;
      }
    }
    MailBoxImpl* opened = nullptr;
    try {
      result = OpenThroughAdapter(kMethod, name, &opened);
    } catch (const vq::com::ComError& error) {
      WriteFailStep(kMethod, __LINE__, static_cast<uint32_t>(error.Error()));
      return kLookupFault;
    }
    if (result == kNoMailbox) return 0;
    if (opened != nullptr) *mailbox = opened->GetMapiMailBox();
    return result;
  });
  return reached == kGuardCaught ? kLookupFault : reached;
}

// The adapters stay connected, so a later open still goes through them; they are released in the
// destructor.
int CMAPIExchangeExEWSImpl::UnInitialize() {
  const int result = Mapi4ExchangeImpl::UnInitialize();
  DropMailBoxes();
  return result;
}
