#include "ExchangeBackup/MailAccess/MapiSessionFunction.h"

#include <cstring>

#include "ExchangeBackup/MailAccess/CrashGuard.h"
#include "ExchangeBackup/MailAccess/MailLog.h"
#include "ExchangeBackup/MailAccess/Mapi4ExchangeImpl.h"
#include "ExchangeBackup/MailAccess/MapiOwned.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Mapi/MapiAlloc.h"
#include "Platform/Win32/WideFormat.h"
#include "Platform/Win32/WideText.h"

namespace MapiFunction {

namespace {

// Source lines of the guarded operations, as the crash line reports them.
constexpr int kLineFindProfile = 60;
constexpr int kLineCreateProfile = 175;
constexpr int kLineGetServerName = 226;
constexpr int kLineGetDefaultMessageStore = 275;
constexpr int kLineMailboxLogon = 320;
constexpr int kLineMailboxLogOff = 340;
// Source lines named by the default store's failure lines.
constexpr int kLineDefaultStoreRow = 262;
constexpr int kLineOpenDefaultStore = 268;

// Held without a reference of its own: whoever sets it must keep the session alive, and set null
// or another session before releasing it.
IMAPISession* g_session = nullptr;

// PR_DEFAULT_STORE equal to true, the restriction of the default store.
SPropValue g_defaultStoreValue;
SRestriction g_defaultStoreRestriction;

// Sets the pointer to null after the release, so cleanup code can run over objects that were never
// obtained or are already released.
template <class T>
void ReleaseObject(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

}  // namespace

int FindProfile(IProfAdmin* admin, const char* name) {
  return vq::mail::Guarded(u"MapiFunction::FindProfile", kLineFindProfile, 0, [&]() -> int {
    if (!admin || !name) return 0;
    vq::com::ComPtr<IMAPITable> table;
    if (FAILED(admin->GetProfileTable(0, table.Out())) || !table) return 0;
    SizedSPropTagArray(1, columns) = {1, {PR_DISPLAY_NAME_A}};
    LPSRowSet queried = nullptr;
    const HRESULT hr =
        HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &queried);
    vq::mail::RowSetPtr rows(queried);
    int found = 0;
    for (ULONG i = 0; SUCCEEDED(hr) && rows && i < rows->cRows && !found; ++i) {
      const SRow& row = rows->aRow[i];
      if (row.cValues && row.lpProps[0].ulPropTag == PR_DISPLAY_NAME_A && row.lpProps[0].Value.lpszA &&
          VqStrICmp(row.lpProps[0].Value.lpszA, name) == 0)
        found = 1;
    }
    return found;
  });
}

int CreateProfile(const char* profile, const char* server, const char* user, const char* service, int versionClass) {
  const char16_t* method = u"MapiFunction::CreateProfile";
  int result = 0;
  IProfAdmin* admin = nullptr;
  IMsgServiceAdmin* services = nullptr;
  IMAPITable* table = nullptr;
  LPSRowSet rows = nullptr;
  vq::mail::Guarded(method, kLineCreateProfile, [&] {
    if (!profile || !server || !user || !*profile || !*server || !*user) {
      result = kProfileNoArgument;
      return;
    }
    HRESULT hr = MAPIAdminProfiles(0, &admin);
    if (FAILED(hr) || !admin) {
      LogCallFailed(method, u"MAPIAdminProfiles", hr);
      result = kProfileNoAdmin;
      return;
    }
    if (FindProfile(admin, profile)) {
      LogNote(method, u"ExistsProfile.");
      ReleaseObject(admin);
      return;
    }
    hr = admin->CreateProfile(const_cast<char*>(profile), nullptr, 0, 0);
    if (hr == static_cast<HRESULT>(0x80070005)) {
      ReleaseObject(admin);
      return;  // made meanwhile by another process: taken as existing
    }
    if (FAILED(hr)) {
      LogCallFailed(method, u"CreateProfile", hr);
      ReleaseObject(admin);
      result = kProfileNotMade;
      return;
    }
    hr = admin->AdminServices(const_cast<char*>(profile), const_cast<char*>(""), 0, 0, &services);
    if (FAILED(hr) || !services) {
      LogCallFailed(method, u"AdminServices", hr);
      ReleaseObject(admin);
      result = kProfileNoServiceAdmin;
      return;
    }
    const char* serviceName = service ? service : "MSEMS";
    hr = services->CreateMsgService(const_cast<char*>(serviceName), const_cast<char*>(serviceName), 0, 0);
    if (FAILED(hr)) {
      LogCallFailed(method, u"CreateMsgService", hr);
      result = kProfileNoService;
    }
    if (!result && (FAILED(hr = services->GetMsgServiceTable(0, &table)) || !table)) {
      LogCallFailed(method, u"GetMsgServiceTable", hr);
      result = kProfileNoServiceTable;
    }
    SPropValue* uid = nullptr;
    if (!result) {
      SizedSPropTagArray(1, columns) = {1, {PR_SERVICE_UID}};
      hr = table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0);
      if (SUCCEEDED(hr)) hr = table->QueryRows(1, 0, &rows);
      if (FAILED(hr) || !rows || rows->cRows != 1) {
        LogCallFailed(method, u"QueryRows", hr);
        result = kProfileNotOneRow;
      }
    }
    if (!result) {
      uid = PpropFindProp(rows->aRow[0].lpProps, rows->aRow[0].cValues, PR_SERVICE_UID);
      if (!uid || uid->Value.bin.cb < sizeof(MAPIUID)) {
        LogCallFailed(method, u"PpropFindProp", hr);
        result = kProfileNoServiceId;
      }
    }
    if (!result) {
      MAPIUID serviceId;
      std::memcpy(serviceId.ab, uid->Value.bin.lpb, sizeof serviceId.ab);
      SPropValue values[3];
      std::memset(values, 0, sizeof values);
      values[0].ulPropTag = PR_PROFILE_UNRESOLVED_SERVER;
      values[0].Value.lpszA = const_cast<char*>(server);
      values[1].ulPropTag = PR_PROFILE_UNRESOLVED_NAME;
      values[1].Value.lpszA = const_cast<char*>(user);
      values[2].ulPropTag = PR_PROFILE_CONFIG_FLAGS;
      values[2].Value.l = versionClass ? 0x8004 : 4;
      hr = services->ConfigureMsgService(&serviceId, 0, 0, 3, values);
      if (FAILED(hr)) {
        LogCallFailed(method, u"ConfigureMsgService", hr);
        char exact[260] = {};
        if (hr == MAPI_E_AMBIGUOUS_RECIP) {
          VqFormatNarrow(exact, sizeof exact, "=%s", user);
          values[1].Value.lpszA = exact;
        }
        hr = services->ConfigureMsgService(&serviceId, 0, 0, 2, values);
        if (FAILED(hr)) {
          admin->DeleteProfile(const_cast<char*>(profile), 0);
          LogCallFailed(method, u"ConfigureMsgService", hr);
        }
      }
      result = hr;
    }
  });
  if (rows) FreeProws(rows);
  ReleaseObject(table);
  ReleaseObject(services);
  ReleaseObject(admin);
  return result;
}

int GetServerName(IMAPISession* session, char* server, size_t capacity) {
  const char16_t* method = u"MapiFunction::GetServerName";
  IMsgServiceAdmin* services = nullptr;
  IProfSect* section = nullptr;
  int result = 0;
  result = vq::mail::Guarded<int>(method, kLineGetServerName, kServerNameNoSession, [&]() -> int {
    if (!session) {
      LogWithout(method, u"session");
      return kServerNameNoSession;
    }
    HRESULT hr = session->AdminServices(0, &services);
    if (FAILED(hr) || !services) {
      LogCallFailed(method, u"AdminServices", hr);
      return kServerNameNoServiceAdmin;
    }
    hr = services->OpenProfileSection(const_cast<LPMAPIUID>(&pbGlobalProfileSectionGuid), nullptr, 0, &section);
    if (FAILED(hr) || !section) {
      LogCallFailed(method, u"OpenProfileSection", hr);
      result = kServerNameNoSection;
    } else {
      LPSPropValue value = nullptr;
      hr = HrGetOneProp(section, PR_PROFILE_HOME_SERVER, &value);
      if (FAILED(hr) || !value) {
        LogCallFailed(method, u"HrGetOneProp", hr);
        result = kServerNameNoProperty;
      } else {
        VqFormatNarrow(server, capacity < 200 ? capacity : 200, "%s", value->Value.lpszA ? value->Value.lpszA : "");
        MAPIFreeBuffer(value);
      }
    }
    return result;
  });
  ReleaseObject(section);
  ReleaseObject(services);
  return result;
}

IMsgStore* GetDefaultMessageStore(IMAPISession* session) {
  const char16_t* method = u"MapiFunction::GetDefaultMessageStore";
  IMAPITable* table = nullptr;
  LPSRowSet rows = nullptr;
  IMsgStore* store = nullptr;
  vq::mail::Guarded(method, kLineGetDefaultMessageStore, [&] {
    if (!session) {
      LogWithout(method, u"session");
      return;
    }
    HRESULT hr = session->GetMsgStoresTable(0, &table);
    if (FAILED(hr) || !table) {
      if (Mapi4ExchangeImpl* holder = Mapi4ExchangeImpl::GetInstance()) holder->SetLastErrorDesc(hr);
      LogCallFailed(method, u"GetMsgStoresTable", hr);
      return;
    }
    SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
    g_defaultStoreValue.ulPropTag = PR_DEFAULT_STORE;
    g_defaultStoreValue.Value.b = 1;
    g_defaultStoreRestriction.rt = RES_PROPERTY;
    g_defaultStoreRestriction.res.resProperty.relop = RELOP_EQ;
    g_defaultStoreRestriction.res.resProperty.ulPropTag = PR_DEFAULT_STORE;
    g_defaultStoreRestriction.res.resProperty.lpProp = &g_defaultStoreValue;
    hr = HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), &g_defaultStoreRestriction, nullptr, 0,
                        &rows);
    if (FAILED(hr) || !rows || rows->cRows == 0) {
      LogCallFailed(method, u"HrQueryAllRows", hr);
    } else if (rows->aRow[0].cValues < 1 || rows->aRow[0].lpProps[0].ulPropTag != PR_ENTRYID) {
      LogFailedAt(method, kLineDefaultStoreRow);
    } else {
      const SBinary& id = rows->aRow[0].lpProps[0].Value.bin;
      hr = session->OpenMsgStore(0, id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, 0xB5, &store);
      if (hr != S_OK) LogGotAt(method, kLineOpenDefaultStore, hr);
      if (FAILED(hr)) store = nullptr;
    }
  });
  if (rows) FreeProws(rows);
  ReleaseObject(table);
  return store;
}

IMsgStore* MailboxLogon(IMAPISession* session, IMsgStore* defaultStore, const char* storeDn, const char* mailboxDn,
                        ULONG flags) {
  const char16_t* method = u"MapiFunction::MailboxLogon";
  IExchangeManageStore* manage = nullptr;
  LPENTRYID entryId = nullptr;
  IMsgStore* store = nullptr;
  vq::mail::Guarded(method, kLineMailboxLogon, [&] {
    if (!session || !defaultStore || !storeDn || !mailboxDn) {
      LogWithout(method, u"session");
      return;
    }
    HRESULT hr = defaultStore->QueryInterface(IID_IExchangeManageStore, reinterpret_cast<void**>(&manage));
    if (FAILED(hr) || !manage) {
      LogWithoutResult(method, u"IExchangeManageStore", hr);
      return;
    }
    ULONG size = 0;
    hr = manage->CreateStoreEntryID(const_cast<char*>(storeDn), const_cast<char*>(mailboxDn), flags, &size, &entryId);
    if (FAILED(hr) || !entryId) {
      LogCallFailed(method, u"CreateStoreEntryID", hr);
    } else {
      hr = session->OpenMsgStore(0, size, entryId, nullptr, 0xB5, &store);
      if (hr != S_OK) WriteMailLog(u"%s got %x\n", method, hr);
      if (FAILED(hr)) store = nullptr;
    }
  });
  if (entryId) MAPIFreeBuffer(entryId);
  ReleaseObject(manage);
  return store;
}

int MailboxLogOff(IMsgStore* store) {
  return vq::mail::Guarded<int>(u"MapiFunction::MailboxLogOff", kLineMailboxLogOff, kLogOffNoStore, [&]() -> int {
    if (!store) return kLogOffNoStore;
    ULONG flags = LOGOFF_ABORT | LOGOFF_NO_WAIT;
    HRESULT hr = store->StoreLogoff(&flags);
    return hr > 0 ? kLogOffWarning : kLoggedOff;
  });
}

int OpenEntryOfSession(const std::vector<uint8_t>& entryId, const char16_t* method, IUnknown** object) {
  *object = nullptr;
  if (!g_session) {
    LogWithout(method, u"session ptr");
    return kEntryNoSession;
  }
  ULONG type = 0;
  HRESULT hr = g_session->OpenEntry(static_cast<ULONG>(entryId.size()),
                                    reinterpret_cast<LPENTRYID>(const_cast<uint8_t*>(entryId.data())), nullptr,
                                    MAPI_BEST_ACCESS, &type, object);
  if (FAILED(hr) || !*object) {
    *object = nullptr;
    return kEntryNotOpened;
  }
  return kEntryOpen;
}

int SetSession(IMAPISession* session) {
  g_session = session;
  return 0;
}

// No reference is added, so the caller must not release the result.
IMAPISession* GetSession() { return g_session; }

}  // namespace MapiFunction
