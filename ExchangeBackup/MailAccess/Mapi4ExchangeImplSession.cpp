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
// Source lines named by the address book's failure lines.
constexpr int kLineOpenAddressBook = 815;
constexpr int kLineOpenRootContainer = 822;

const char kProfileName[] = "QuenfieldProfile";
const char16_t kProfileNameWide[] = u"QuenfieldProfile";
constexpr ULONG kPrivateLogon = 0x80018022;    // MAPI_UNICODE, NT service, no mail, extended, new session
constexpr ULONG kTrialLogon = 0x80008022;      // as above without the NT service
constexpr ULONG kDefaultLogon = 0x108062;      // short timeout, no mail, default profile, extended, new session
constexpr ULONG kMailboxLogonFlags = 9;        // take ownership, use admin privilege
constexpr ULONG kHierarchyFlags = 0x80000001;  // MAPI_UNICODE, convenient depth

// Takes the pointer by reference so that the caller's variable ends up null. Releasing a null
// pointer or the same variable twice therefore does nothing, which lets the cleanup code run
// whatever step failed.
template <class T>
void ReleaseObject(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// The address of a row as ANSI text of at most 511 bytes; false when it
// cannot be converted.
bool LegacyDn(const char16_t* address, std::string* dn) {
  char buffer[512] = {};
  // A conversion result of 0 counts as failure and leaves *dn as it was; the callers then skip the
  // row.
  if (!address || VqWideToUtf8Buf(address, buffer, sizeof buffer) == 0) return false;
  *dn = buffer;
  return true;
}

// Tests the tags before the values are used. For a property a row lacks, MAPI returns a tag of
// type PT_ERROR, so the comparison fails and the error code is not read as a text pointer. The
// tags must be given in the order of the requested columns.
bool HasTexts(const SRow& row, ULONG first, ULONG second) {
  return row.cValues >= 2 && row.lpProps[0].ulPropTag == first && row.lpProps[1].ulPropTag == second &&
         row.lpProps[0].Value.lpszW && row.lpProps[0].Value.lpszW[0] && row.lpProps[1].Value.lpszW &&
         row.lpProps[1].Value.lpszW[0];
}

}  // namespace

int Mapi4ExchangeImpl::ReInitializeMapi() {
  const char16_t* method = u"Mapi4ExchangeImpl::ReInitializeMapi";
  return vq::mail::Guarded<int>(method, kLineReInitializeMapi, kSessionFault, [&]() -> int {
    ReleaseSession();
    HRESULT hr = MAPIInitialize(nullptr);
    if (FAILED(hr)) {
      LogCallGot(method, u"MAPIInitialize", hr);
      return kSessionNoInit;
    }
    mapiInitialized_ = true;
    hr = MAPILogonEx(0, kProfileNameWide, nullptr, kPrivateLogon, &session_);
    if (FAILED(hr) || !session_) {
      session_ = nullptr;
      LogCallGot(method, u"MAPILogonEx", hr);
      return kSessionNoLogon;
    }
    MapiFunction::SetSession(session_);
    defaultStore_ = MapiFunction::GetDefaultMessageStore(session_);
    if (!defaultStore_) {
      LogWithout(method, u"default message store");
      SetLastErrorDesc(hr);
      return kSessionNoStore;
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
  result = vq::mail::Guarded<int>(method, kLineGetMailBoxTableWithExchange, kTableFault, [&]() -> int {
    if (!defaultStore_ || !legacyDns) return kTableNoManage;
    char server[200] = {};
    if (!ReadHomeServer(method, server, sizeof server)) return kTableNoServer;
    char serverDn[501] = {};
    VqFormatNarrow(serverDn, sizeof serverDn, "/o=microsoft/cn=servers/cn=%s", server);
    HRESULT hr = defaultStore_->QueryInterface(IID_IExchangeManageStore, reinterpret_cast<void**>(&manage));
    if (FAILED(hr) || !manage) {
      LogWithoutResult(method, u"IExchangeManageStore", hr);
      return kTableNoManage;
    }
    hr = manage->GetMailboxTable(serverDn, &table, 0);
    if (FAILED(hr) || !table) {
      LogWithoutResult(method, u"mail box table", hr);
      result = kTableNoTable;
    } else {
      SizedSPropTagArray(2, columns) = {2, {PR_EMAIL_ADDRESS_W, PR_DISPLAY_NAME_W}};
      hr = HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows);
      if (FAILED(hr) || !rows) {
        LogFailedIn(method, u"HrQueryAllRows", hr);
        result = kTableNoRows;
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
  result = vq::mail::Guarded<int>(method, kLineGetMailBoxTableWithAddressBook, kTableFault, [&]() -> int {
    if (!legacyDns) return kTableFault;
    char server[200] = {};
    if (!ReadHomeServer(method, server, sizeof server)) return kTableNoServer;
    HRESULT hr = session_->OpenAddressBook(0, nullptr, 0, &book);
    if (FAILED(hr) || !book) {
      LogGotAt(method, kLineOpenAddressBook, hr);
      return kTableNoBook;
    }
    ULONG type = 0;
    hr = book->OpenEntry(0, nullptr, nullptr, 0, &type, &rootObject);
    if (FAILED(hr) || !rootObject || type != MAPI_ABCONT) {
      LogGotAt(method, kLineOpenRootContainer, hr);
      result = kTableNoRoot;
    }
    IABContainer* root = static_cast<IABContainer*>(rootObject);
    if (!result && (FAILED(hr = root->GetHierarchyTable(kHierarchyFlags, &hierarchy)) || !hierarchy))
      result = kTableNoTable;
    SizedSPropTagArray(2, containerColumns) = {2, {PR_ENTRYID, PR_DISPLAY_NAME_W}};
    if (!result && (FAILED(hr = HrQueryAllRows(hierarchy, reinterpret_cast<LPSPropTagArray>(&containerColumns), nullptr,
                                               nullptr, 0, &containers)) ||
                    !containers))
      result = kTableNoRows;
    for (ULONG c = 0; !result && c < containers->cRows; ++c) {
      const SRow& crow = containers->aRow[c];
      if (crow.cValues < 2 || crow.lpProps[0].ulPropTag != PR_ENTRYID || crow.lpProps[1].ulPropTag != PR_DISPLAY_NAME_W)
        continue;
      IUnknown* object = nullptr;
      ULONG objectType = 0;
      const SBinary& id = crow.lpProps[0].Value.bin;
      if (FAILED(book->OpenEntry(id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, 0, &objectType, &object)) ||
          !object)
        continue;
      auto container = vq::com::ComPtr<IABContainer>::Adopt(static_cast<IABContainer*>(object));
      vq::com::ComPtr<IMAPITable> contents;
      if (SUCCEEDED(container->GetContentsTable(0, contents.Out())) && contents) {
        SizedSPropTagArray(3, columns) = {3, {PR_EMAIL_ADDRESS_W, PR_DISPLAY_NAME_W, PR_OBJECT_TYPE}};
        LPSRowSet queried = nullptr;
        hr = HrQueryAllRows(contents.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &queried);
        vq::mail::RowSetPtr rows(queried);
        if (FAILED(hr) || !rows) {
          LogFailedIn(method, u"HrQueryAllRows", hr);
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
  return vq::mail::Guarded<int>(method, kLineDoGetMailBox, kPeerLookupFault, [&]() -> int {
    std::u16string key = LowerName(VqWideView(name));
    // A table read replaces what it names again, as if read into the map.
    auto learn = [this](int (Mapi4ExchangeImpl::*read)(std::map<std::u16string, std::string>*)) {
      std::map<std::u16string, std::string> table;
      (this->*read)(&table);
      for (auto& entry : table) legacyDns_[entry.first] = std::move(entry.second);
    };
    auto it = legacyDns_.find(key);
    if (it == legacyDns_.end()) {
      learn(&Mapi4ExchangeImpl::GetMailBoxTableWithAddressBook);
      it = legacyDns_.find(key);
    }
    if (it == legacyDns_.end()) {
      learn(&Mapi4ExchangeImpl::GetMailBoxTableWithAddressBook);
      learn(&Mapi4ExchangeImpl::GetMailBoxTableWithExchange);
      it = legacyDns_.find(key);
    }
    if (it == legacyDns_.end()) {
      WriteMailLog(u"%s can't found mailbox %s \n", method, key.c_str());
      return kPeerUnknown;
    }
    return CreateMailBoxPeer(it->second, it->first);
  });
}

int Mapi4ExchangeImpl::CreateMailBoxPeer(const std::string& legacyDn, const std::u16string& name) {
  const char16_t* method = u"Mapi4ExchangeImpl::CreateMailBoxPeer";
  return vq::mail::Guarded<int>(method, kLineCreateMailBoxPeer, kPeerFault, [&]() -> int {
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
      store =
          MapiFunction::MailboxLogon(session_, defaultStore_, privateStoreDn_, legacyDn.c_str(), kMailboxLogonFlags);
    }
    if (!store) {
      // Both logons failed: the mailbox cannot be read, which is its
      // failure, not an empty mailbox.
      LogNamedFailed(method, name.c_str(), u"logon");
      return kPeerNoLogon;
    }
    std::unique_ptr<MailBoxImpl> box(new (std::nothrow) MailBoxImpl(this, store, legacyDn, name));
    if (!box) {
      MapiFunction::MailboxLogOff(store);
      store->Release();
      return kPeerNoMemory;
    }
    if (box->EnumResult() != 0) {
      // The folder tree could not be read.
      WriteMailLog(u"%s:%s failed to read folders %d\n", method, name.c_str(), box->EnumResult());
      box.reset();
      MapiFunction::MailboxLogOff(store);
      store->Release();
      return kPeerNoFolders;
    }
    NamedLockGuard guard(&lock_, u"Mapi4ExchangeImpl::CreateMailBoxPeer");
    mailboxes_[key] = std::move(box);
    return 0;
  });
}

int Mapi4ExchangeImpl::EnumMailBox(int logOn, uint8_t useMapi) {
  const char16_t* method = u"Mapi4ExchangeImpl::EnumMailBox";
  return vq::mail::Guarded<int>(method, kLineEnumMailBox, kEnumFault, [&]() -> int {
    SetInstance(this);
    useMapi_ = useMapi;
    if (logOn) {
      HRESULT hr = MAPIInitialize(nullptr);
      if (FAILED(hr)) {
        LogCallGot(method, u"MAPIInitialize", hr);
        return kEnumNoInit;
      }
      mapiInitialized_ = true;
      hr = MAPILogonEx(0, nullptr, nullptr, kDefaultLogon, &session_);
      if (FAILED(hr) || !session_) {
        session_ = nullptr;
        LogCallGot(method, u"MAPILogonEx", hr);
        return kEnumNoLogon;
      }
      MapiFunction::SetSession(session_);
      return DoEnumLocalBox();
    }
    if (!workerThreadId_) return kEnumNoWorker;  // nothing would answer the command
    return WaitForWorker(kWorkerEnumerate, 10000) == 0 ? kEnumerated : kEnumNoWorker;
  });
}

int Mapi4ExchangeImpl::DoEnumLocalBox() {
  const char16_t* method = u"Mapi4ExchangeImpl::DoEnumLocalBox";
  IMAPITable* table = nullptr;
  LPSRowSet rows = nullptr;
  int result = 0;
  result = vq::mail::Guarded<int>(method, kLineDoEnumLocalBox, kLocalFault, [&]() -> int {
    if (!session_) return kLocalNoTable;
    HRESULT hr = session_->GetMsgStoresTable(0, &table);
    if (FAILED(hr) || !table) {
      LogCallFailed(method, u"GetMsgStoresTable", hr);
      return kLocalNoTable;
    }
    SizedSPropTagArray(3, columns) = {3, {PR_DISPLAY_NAME_W, PR_ENTRYID, PR_DISPLAY_NAME_A}};
    hr = HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows);
    if (FAILED(hr) || !rows) {
      LogCallFailed(method, u"HrQueryAllRows", hr);
      result = kLocalNoRows;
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
  return vq::mail::Guarded<int>(method, kLineCanUseMapi2BackupImpl, kUsableFault, [&]() -> int {
    if (!serverName) return kUsableFault;
    CoInitialize(nullptr);
    CLSID outlook;
    if (SUCCEEDED(CLSIDFromProgID(u"Outlook.Application", &outlook))) {
      LogNote(method, u"Found Outlook.Application existed");
      return kUsableOtherClient;
    }
    char16_t user[260] = {};
    DWORD size = 260;
    if (!GetUserNameW(user, &size)) return kUsableNoUser;
    std::string account = VqWideToAnsi(VqWideView(user));
    std::string server = VqWideToAnsi(VqWideView(serverName));
    MAPIInitialize(nullptr);
    if (MapiFunction::CreateProfile(kProfileName, server.c_str(), account.c_str(), "MSEMS", 0) < 0) {
      char host[260] = {};
      if (gethostname(host, sizeof host - 1) != 0 ||
          MapiFunction::CreateProfile(kProfileName, host, account.c_str(), "MSEMS", 0) < 0) {
        MAPIUninitialize();
        return kUsableNoProfile;
      }
    }
    IMAPISession* session = nullptr;
    HRESULT hr = MAPILogonEx(0, kProfileNameWide, nullptr, kTrialLogon, &session);
    if (FAILED(hr) || !session) {
      LogCallGot(method, u"MAPILogonEx", hr);
      MAPIUninitialize();
      return kUsableNoLogon;
    }
    IMAPISession* previous = MapiFunction::GetSession();
    MapiFunction::SetSession(session);
    IMsgStore* store = MapiFunction::GetDefaultMessageStore(session);
    int result = 0;
    if (!store) {
      LogWithout(method, u"default message store");
      result = kUsableNoStore;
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
  return vq::mail::Guarded<int>(
      u"Mapi4ExchangeImpl::SetLastErrorDesc", kLineSetLastErrorDesc, kDescFault, [&]() -> int {
        if (!session_) return kDescNoSession;
        LPMAPIERROR error = nullptr;
        if (FAILED(session_->GetLastError(result, 0x80000000, &error))) return kDescNoError;
        if (!error) return kDescEmpty;
        VqFormat(lastError_, 511, u"%s:%s", error->lpszComponent ? error->lpszComponent : u"",
                 error->lpszError ? error->lpszError : u"");
        MAPIFreeBuffer(error);
        WriteMailLog(u"%s failed with %s\n", u"Mapi4ExchangeImpl::SetLastErrorDesc", lastError_);
        return 0;
      });
}
