// The mailbox-access object's work with the mail store: sessions on the
// private profile, the mailbox tables, mailbox logons and the usability
// check.
#include <unistd.h>

#include <cstring>

#include "ExchangeBackup/MailAccess/CrashGuard.h"
#include "ExchangeBackup/MailAccess/MailBoxImpl.h"
#include "ExchangeBackup/MailAccess/MailLog.h"
#include "ExchangeBackup/MailAccess/Mapi4ExchangeImpl.h"
#include "ExchangeBackup/MailAccess/MapiOwned.h"
#include "ExchangeBackup/MailAccess/MapiSessionFunction.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/ComRuntime.h"
#include "Platform/Mapi/MapiAlloc.h"
#include "Platform/Mapi/MapiSystem.h"
#include "Platform/Win32/WideFormat.h"
#include "Platform/Win32/WideText.h"

namespace {

// Source lines of the guarded operations, as the crash line reports them.
constexpr int kLineReInitializeMapi = 720;
constexpr int kLineGetMailBoxTableWithExchange = 790;
constexpr int kLineGetMailBoxTableWithAddressBook = 870;
constexpr int kLineDoGetMailBox = 900;
constexpr int kLineCreateMailBoxPeer = 945;
constexpr int kLineEnumMailBox = 980;
constexpr int kLineDoEnumLocalBox = 1030;
constexpr int kLineCanUseMapi2Backup = 1050;
constexpr int kLineCanUseMapi2BackupImpl = 1105;
constexpr int kLineSetLastErrorDesc = 1125;

const char kProfileName[] = "QuenfieldProfile";
const char16_t kProfileNameWide[] = u"QuenfieldProfile";
constexpr ULONG kPrivateLogon = 0x80018022;  // MAPI_UNICODE, NT service, no mail, extended, new session
constexpr ULONG kTrialLogon = 0x80008022;    // as above without the NT service
constexpr ULONG kDefaultLogon = 0x108062;    // short timeout, no mail, default profile, extended, new session
constexpr ULONG kMailboxLogonFlags = 9;      // take ownership, use admin privilege
constexpr ULONG kHierarchyFlags = 0x80000001;  // MAPI_UNICODE, convenient depth

template <class T>
void ReleaseObject(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// The address of a row as ANSI text of at most 511 bytes; false when it
// cannot be converted.
bool LegacyDn(const char16_t* address, std::string* dn) {
  char buffer[512] = {};
  if (!address || VqWideToUtf8Buf(address, buffer, sizeof buffer) == 0) return false;
  *dn = buffer;
  return true;
}

bool HasTexts(const SRow& row, ULONG first, ULONG second) {
  return row.cValues >= 2 && row.lpProps[0].ulPropTag == first && row.lpProps[1].ulPropTag == second &&
         row.lpProps[0].Value.lpszW && row.lpProps[0].Value.lpszW[0] && row.lpProps[1].Value.lpszW &&
         row.lpProps[1].Value.lpszW[0];
}

}  // namespace

int Mapi4ExchangeImpl::ReInitializeMapi() {
  const char16_t* method = u"Mapi4ExchangeImpl::ReInitializeMapi";
  return vq::mail::Guarded(method, kLineReInitializeMapi, -1, [&]() -> int {
    ReleaseSession();
    HRESULT hr = MAPIInitialize(nullptr);
    if (FAILED(hr)) {
      WriteMailLog(u"%s MAPIInitialize got %x\n", method, hr);
      return -2;
    }
    mapiInitialized_ = true;
    hr = MAPILogonEx(0, kProfileNameWide, nullptr, kPrivateLogon, &session_);
    if (FAILED(hr) || !session_) {
      session_ = nullptr;
      WriteMailLog(u"%s MAPILogonEx got %x\n", method, hr);
      return -3;
    }
    MapiFunction::SetSession(session_);
    defaultStore_ = MapiFunction::GetDefaultMessageStore(session_);
    if (!defaultStore_) {
      LogWithout(method, u"default message store");
      SetLastErrorDesc(hr);
      return -4;
    }
    return 0;
  });
}

bool Mapi4ExchangeImpl::ReadHomeServer(const char16_t* method, char* server, size_t capacity) {
  if (MapiFunction::GetServerName(session_, server, capacity) != 0 || !*server) {
    LogWithout(method, u"serverName");
    return false;
  }
  VqFormatNarrow(privateStoreDn_, 501, "/o=microsoft/cn=Servers/cn=%s/cn=Microsoft Private MDB", server);
  return true;
}

int Mapi4ExchangeImpl::GetMailBoxTableWithExchange(std::map<std::u16string, std::string>* legacyDns) {
  const char16_t* method = u"Mapi4ExchangeImpl::GetMailBoxTableWithExchange";
  IExchangeManageStore* manage = nullptr;
  IMAPITable* table = nullptr;
  LPSRowSet rows = nullptr;
  int result = 0;
  result = vq::mail::Guarded(method, kLineGetMailBoxTableWithExchange, -1, [&]() -> int {
    if (!defaultStore_ || !legacyDns) return -3;
    char server[200] = {};
    if (!ReadHomeServer(method, server, sizeof server)) return -2;
    char serverDn[501] = {};
    VqFormatNarrow(serverDn, sizeof serverDn, "/o=microsoft/cn=servers/cn=%s", server);
    HRESULT hr = defaultStore_->QueryInterface(IID_IExchangeManageStore, reinterpret_cast<void**>(&manage));
    if (FAILED(hr) || !manage) {
      WriteMailLog(u"%s without IExchangeManageStore %X\n", method, hr);
      return -3;
    }
    hr = manage->GetMailboxTable(serverDn, &table, 0);
    if (FAILED(hr) || !table) {
      WriteMailLog(u"%s without mail box table %X\n", method, hr);
      result = -4;
    } else {
      SizedSPropTagArray(2, columns) = {2, {PR_EMAIL_ADDRESS_W, PR_DISPLAY_NAME_W}};
      hr = HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows);
      if (FAILED(hr) || !rows) {
        WriteMailLog(u"%s failed in HrQueryAllRows %X\n", method, hr);
        result = -5;
      } else {
        for (ULONG i = 0; i < rows->cRows; ++i) {
          const SRow& row = rows->aRow[i];
          std::string dn;
          if (HasTexts(row, PR_EMAIL_ADDRESS_W, PR_DISPLAY_NAME_W) && LegacyDn(row.lpProps[0].Value.lpszW, &dn))
            (*legacyDns)[LowerName(VqWideView(row.lpProps[1].Value.lpszW))] = dn;
        }
      }
    }
    return result;
  });
  if (rows) FreeProws(rows);
  ReleaseObject(table);
  ReleaseObject(manage);
  return result;
}

int Mapi4ExchangeImpl::GetMailBoxTableWithAddressBook(std::map<std::u16string, std::string>* legacyDns) {
  const char16_t* method = u"Mapi4ExchangeImpl::GetMailBoxTableWithAddressBook";
  IAddrBook* book = nullptr;
  IUnknown* rootObject = nullptr;
  IMAPITable* hierarchy = nullptr;
  LPSRowSet containers = nullptr;
  int result = 0;
  result = vq::mail::Guarded(method, kLineGetMailBoxTableWithAddressBook, -1, [&]() -> int {
    if (!legacyDns) return -1;
    char server[200] = {};
    if (!ReadHomeServer(method, server, sizeof server)) return -2;
    HRESULT hr = session_->OpenAddressBook(0, nullptr, 0, &book);
    if (FAILED(hr) || !book) {
      WriteMailLog(u"%s:%d got %x\n", method, 815, hr);
      return -2;
    }
    ULONG type = 0;
    hr = book->OpenEntry(0, nullptr, nullptr, 0, &type, &rootObject);
    if (FAILED(hr) || !rootObject || type != MAPI_ABCONT) {
      WriteMailLog(u"%s:%d got %x\n", method, 822, hr);
      result = -3;
    }
    IABContainer* root = static_cast<IABContainer*>(rootObject);
    if (!result && (FAILED(hr = root->GetHierarchyTable(kHierarchyFlags, &hierarchy)) || !hierarchy)) result = -4;
    SizedSPropTagArray(2, containerColumns) = {2, {PR_ENTRYID, PR_DISPLAY_NAME_W}};
    if (!result && (FAILED(hr = HrQueryAllRows(hierarchy, reinterpret_cast<LPSPropTagArray>(&containerColumns),
                                               nullptr, nullptr, 0, &containers)) ||
                    !containers))
      result = -5;
    for (ULONG c = 0; !result && c < containers->cRows; ++c) {
      const SRow& crow = containers->aRow[c];
      if (crow.cValues < 2 || crow.lpProps[0].ulPropTag != PR_ENTRYID || crow.lpProps[1].ulPropTag != PR_DISPLAY_NAME_W)
        continue;
      IUnknown* object = nullptr;
      ULONG objectType = 0;
      const SBinary& id = crow.lpProps[0].Value.bin;
      if (FAILED(book->OpenEntry(id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, 0, &objectType, &object)) || !object)
        continue;
      auto container = vq::com::ComPtr<IABContainer>::Adopt(static_cast<IABContainer*>(object));
      vq::com::ComPtr<IMAPITable> contents;
      if (SUCCEEDED(container->GetContentsTable(0, contents.Out())) && contents) {
        SizedSPropTagArray(3, columns) = {3, {PR_EMAIL_ADDRESS_W, PR_DISPLAY_NAME_W, PR_OBJECT_TYPE}};
        LPSRowSet queried = nullptr;
        hr = HrQueryAllRows(contents.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &queried);
        vq::mail::RowSetPtr rows(queried);
        if (FAILED(hr) || !rows) {
          WriteMailLog(u"%s failed in HrQueryAllRows %X\n", method, hr);
        } else {
          for (ULONG i = 0; i < rows->cRows; ++i) {
            const SRow& row = rows->aRow[i];
            std::string dn;
            if (HasTexts(row, PR_EMAIL_ADDRESS_W, PR_DISPLAY_NAME_W) && row.cValues >= 3 &&
                row.lpProps[2].ulPropTag == PR_OBJECT_TYPE && row.lpProps[2].Value.l == MAPI_MAILUSER &&
                LegacyDn(row.lpProps[0].Value.lpszW, &dn))
              (*legacyDns)[LowerName(VqWideView(row.lpProps[1].Value.lpszW))] = dn;
          }
        }
      }
    }
    return result;
  });
  if (containers) FreeProws(containers);
  ReleaseObject(hierarchy);
  ReleaseObject(rootObject);
  ReleaseObject(book);
  return result;
}

int Mapi4ExchangeImpl::DoGetMailBox(const char16_t* name) {
  const char16_t* method = u"Mapi4ExchangeImpl::DoGetMailBox";
  return vq::mail::Guarded(method, kLineDoGetMailBox, -7, [&]() -> int {
    std::u16string key = LowerName(VqWideView(name));
    auto it = legacyDns_.find(key);
    if (it == legacyDns_.end()) {
      GetMailBoxTableWithAddressBook(&legacyDns_);
      it = legacyDns_.find(key);
    }
    if (it == legacyDns_.end()) {
      GetMailBoxTableWithAddressBook(&legacyDns_);
      GetMailBoxTableWithExchange(&legacyDns_);
      it = legacyDns_.find(key);
    }
    if (it == legacyDns_.end()) {
      WriteMailLog(u"%s can't found mailbox %s \n", method, key.c_str());
      return -5;
    }
    return CreateMailBoxPeer(it->second, it->first);
  });
}

int Mapi4ExchangeImpl::CreateMailBoxPeer(const std::string& legacyDn, const std::u16string& name) {
  const char16_t* method = u"Mapi4ExchangeImpl::CreateMailBoxPeer";
  return vq::mail::Guarded(method, kLineCreateMailBoxPeer, -1, [&]() -> int {
    std::u16string key = LowerName(name);
    {
      NamedLockGuard guard(&lock_, u"Mapi4ExchangeImpl::CreateMailBoxPeer");
      if (mailboxes_.count(key)) return 0;
    }
    if (VqWcsICmp(name.c_str(), u"discovery search mailbox") == 0) return 0;
    IMsgStore* store =
        MapiFunction::MailboxLogon(session_, defaultStore_, privateStoreDn_, legacyDn.c_str(), kMailboxLogonFlags);
    if (!store) {
      ReInitializeMapi();
      store = MapiFunction::MailboxLogon(session_, defaultStore_, privateStoreDn_, legacyDn.c_str(), kMailboxLogonFlags);
    }
    if (!store) {
      // Both logons failed: the mailbox cannot be read, which is its
      // failure, not an empty mailbox.
      WriteMailLog(u"%s:%s failed logon\n", method, name.c_str());
      return -3;
    }
    std::unique_ptr<MailBoxImpl> box(new (std::nothrow) MailBoxImpl(this, store, legacyDn, name));
    if (!box) {
      MapiFunction::MailboxLogOff(store);
      store->Release();
      return -6;
    }
    if (box->EnumResult() != 0) {
      // The folder tree could not be read.
      WriteMailLog(u"%s:%s failed to read folders %d\n", method, name.c_str(), box->EnumResult());
      box.reset();
      MapiFunction::MailboxLogOff(store);
      store->Release();
      return -4;
    }
    NamedLockGuard guard(&lock_, u"Mapi4ExchangeImpl::CreateMailBoxPeer");
    mailboxes_[key] = std::move(box);
    return 0;
  });
}

int Mapi4ExchangeImpl::EnumMailBox(int logOn, uint8_t useMapi) {
  const char16_t* method = u"Mapi4ExchangeImpl::EnumMailBox";
  return vq::mail::Guarded(method, kLineEnumMailBox, -3, [&]() -> int {
    SetInstance(this);
    useMapi_ = useMapi;
    if (logOn) {
      HRESULT hr = MAPIInitialize(nullptr);
      if (FAILED(hr)) {
        WriteMailLog(u"%s MAPIInitialize got %x\n", method, hr);
        return -1;
      }
      mapiInitialized_ = true;
      hr = MAPILogonEx(0, nullptr, nullptr, kDefaultLogon, &session_);
      if (FAILED(hr) || !session_) {
        session_ = nullptr;
        WriteMailLog(u"%s MAPILogonEx got %x\n", method, hr);
        return -4;
      }
      MapiFunction::SetSession(session_);
      return DoEnumLocalBox();
    }
    if (!workerThreadId_) return -2;  // nothing would answer the command
    return WaitForWorker(kWorkerEnumerate, 10000) == 0 ? 0 : -2;
  });
}

int Mapi4ExchangeImpl::DoEnumLocalBox() {
  const char16_t* method = u"Mapi4ExchangeImpl::DoEnumLocalBox";
  IMAPITable* table = nullptr;
  LPSRowSet rows = nullptr;
  int result = 0;
  result = vq::mail::Guarded(method, kLineDoEnumLocalBox, -4, [&]() -> int {
    if (!session_) return -1;
    HRESULT hr = session_->GetMsgStoresTable(0, &table);
    if (FAILED(hr) || !table) {
      LogCallFailed(method, u"GetMsgStoresTable", hr);
      return -1;
    }
    SizedSPropTagArray(3, columns) = {3, {PR_DISPLAY_NAME_W, PR_ENTRYID, PR_DISPLAY_NAME_A}};
    hr = HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows);
    if (FAILED(hr) || !rows) {
      LogCallFailed(method, u"HrQueryAllRows", hr);
      result = -2;
    }
    for (ULONG i = 0; !result && i < rows->cRows; ++i) {
      const SRow& row = rows->aRow[i];
      if (row.cValues < 3) continue;
      std::u16string name;
      if (row.lpProps[0].ulPropTag == PR_DISPLAY_NAME_W && row.lpProps[0].Value.lpszW)
        name = VqWideView(row.lpProps[0].Value.lpszW);
      else if (row.lpProps[2].ulPropTag == PR_DISPLAY_NAME_A && row.lpProps[2].Value.lpszA)
        name = VqAnsiToWide(row.lpProps[2].Value.lpszA).substr(0, 260);
      if (row.lpProps[1].ulPropTag != PR_ENTRYID) continue;
      IMsgStore* store = nullptr;
      const SBinary& id = row.lpProps[1].Value.bin;
      if (FAILED(session_->OpenMsgStore(0, id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, 4, &store)) || !store)
        continue;
      auto box = std::make_unique<MailBoxImpl>(store, name);
      NamedLockGuard guard(&lock_, u"Mapi4ExchangeImpl::DoEnumLocalBox");
      std::unique_ptr<MailBoxImpl>& slot = mailboxes_[name];
      if (slot) {
        IMsgStore* oldStore = slot->Store();
        slot.reset();
        if (oldStore) oldStore->Release();
      }
      slot = std::move(box);
    }
    return result;
  });
  if (rows) FreeProws(rows);
  ReleaseObject(table);
  return result;
}

int Mapi4ExchangeImpl::CanUseMapi2Backup(const char16_t* serverName) {
  return vq::mail::Guarded(u"Mapi4ExchangeImpl::CanUseMapi2Backup", kLineCanUseMapi2Backup, 0, [&]() -> int {
    if (workerThreadId_) {
      lastWorkerResult_ = -1;
      workerCheckServer_ = VqWideView(serverName);
      WaitForWorker(kWorkerCheckMapi, 60000);
      return lastWorkerResult_;
    }
    return CanUseMapi2BackupImpl(serverName);
  });
}

int Mapi4ExchangeImpl::CanUseMapi2BackupImpl(const char16_t* serverName) {
  const char16_t* method = u"Mapi4ExchangeImpl::CanUseMapi2BackupImpl";
  return vq::mail::Guarded(method, kLineCanUseMapi2BackupImpl, -1, [&]() -> int {
    if (!serverName) return -1;
    CoInitialize(nullptr);
    CLSID outlook;
    if (SUCCEEDED(CLSIDFromProgID(u"Outlook.Application", &outlook))) {
      WriteMailLog(u"%s Found Outlook.Application existed\n", method);
      return -2;
    }
    char16_t user[260] = {};
    DWORD size = 260;
    if (!GetUserNameW(user, &size)) return -3;
    std::string account = VqWideToAnsi(VqWideView(user));
    std::string server = VqWideToAnsi(VqWideView(serverName));
    MAPIInitialize(nullptr);
    if (MapiFunction::CreateProfile(kProfileName, server.c_str(), account.c_str(), "MSEMS", 0) < 0) {
      char host[260] = {};
      if (gethostname(host, sizeof host - 1) != 0 ||
          MapiFunction::CreateProfile(kProfileName, host, account.c_str(), "MSEMS", 0) < 0) {
        MAPIUninitialize();
        return -4;
      }
    }
    IMAPISession* session = nullptr;
    HRESULT hr = MAPILogonEx(0, kProfileNameWide, nullptr, kTrialLogon, &session);
    if (FAILED(hr) || !session) {
      WriteMailLog(u"%s MAPILogonEx got %x\n", method, hr);
      MAPIUninitialize();
      return -5;
    }
    IMAPISession* previous = MapiFunction::GetSession();
    MapiFunction::SetSession(session);
    IMsgStore* store = MapiFunction::GetDefaultMessageStore(session);
    int result = 0;
    if (!store) {
      LogWithout(method, u"default message store");
      result = -6;
    } else {
      MapiFunction::MailboxLogOff(store);
      store->Release();
    }
    // The trial session ends here; the process-wide session goes back to
    // the one held before, so that nothing keeps a released session.
    MapiFunction::SetSession(previous);
    session->Logoff(0, 0, 0);
    session->Release();
    MAPIUninitialize();
    return result;
  });
}

int Mapi4ExchangeImpl::SetLastErrorDesc(HRESULT result) {
  return vq::mail::Guarded(u"Mapi4ExchangeImpl::SetLastErrorDesc", kLineSetLastErrorDesc, -1, [&]() -> int {
    if (!session_) return -2;
    LPMAPIERROR error = nullptr;
    if (FAILED(session_->GetLastError(result, 0x80000000, &error))) return -3;
    if (!error) return -4;
    VqFormat(lastError_, 511, u"%s:%s", error->lpszComponent ? error->lpszComponent : u"",
             error->lpszError ? error->lpszError : u"");
    MAPIFreeBuffer(error);
    WriteMailLog(u"%s failed with %s\n", u"Mapi4ExchangeImpl::SetLastErrorDesc", lastError_);
    return 0;
  });
}
