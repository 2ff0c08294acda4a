// The session side of the mail store as the mail layer calls it: start-up,
// logon, profiles and their message services, message stores with their
// Exchange management interface, and the address book.
//
// Over the lab (Platform/Lab): the profiles live in the lab's state folder
// (document "mapi-profiles", by the local server's computer name), so that
// every process and every later run on that computer sees the profile made
// once; the stores are the lab's mailboxes, opened by
// legacy distinguished name; the address book holds the lab's containers.
// Every call can be made to fail and is written to the call log
// (MapiCallLog.h).
#pragma once

#include "Platform/Mapi/MapiInterfaces.h"

struct IMsgStore;
struct IAddrBook;
struct IProfAdmin;
struct IMsgServiceAdmin;
struct IProfSect;

// A MAPI-defined identifier of a profile section or a message service.
struct MAPIUID {
  BYTE ab[16];
};
typedef MAPIUID* LPMAPIUID;

// Logon flags.
#define MAPI_LOGON_UI 0x00000001u
#define MAPI_NEW_SESSION 0x00000002u
#define MAPI_EXTENDED 0x00000020u
#define MAPI_USE_DEFAULT 0x00000040u
#define MAPI_NO_MAIL 0x00008000u
#define MAPI_NT_SERVICE 0x00010000u
#define MAPI_TIMEOUT_SHORT 0x00100000u
// Store opening flags.
#define MDB_NO_DIALOG 0x00000001u
#define MDB_WRITE 0x00000004u
#define MDB_TEMPORARY 0x00000020u
#define MDB_NO_MAIL 0x00000080u
// Store entry ids of other mailboxes.
#define OPENSTORE_USE_ADMIN_PRIVILEGE 0x00000001u
#define OPENSTORE_TAKE_OWNERSHIP 0x00000008u
// Store logoff.
#define LOGOFF_NO_WAIT 0x00000001u
#define LOGOFF_ABORT 0x00000008u
// Address-book hierarchy.
#define CONVENIENT_DEPTH 0x00000001u
// Folder creation and deletion.
#define FOLDER_GENERIC 1u
#define OPEN_IF_EXISTS 0x00000001u
#define DEL_MESSAGES 0x00000001u
#define DEL_FOLDERS 0x00000004u
// Message-service configuration.
#define SERVICE_UI_ALWAYS 0x00000002u
#define SERVICE_UI_ALLOWED 0x00000010u

#define MAPI_E_FAILONEPROVIDER MAKE_MAPI_E(0x11D)

#define PR_SERVICE_NAME_A PROP_TAG(PT_STRING8, 0x3D0A)

// A session on one profile.
struct IMAPISession : IUnknown {
  virtual HRESULT GetLastError(HRESULT result, ULONG flags, LPMAPIERROR* error) = 0;
  // Rows of PR_ENTRYID, PR_DISPLAY_NAME_W/_A, PR_DEFAULT_STORE.
  virtual HRESULT GetMsgStoresTable(ULONG flags, LPMAPITABLE* table) = 0;
  virtual HRESULT OpenMsgStore(ULONG_PTR uiParam, ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags,
                               IMsgStore** store) = 0;
  // A folder or message of any store the session has opened.
  virtual HRESULT OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags, ULONG* objectType,
                            IUnknown** object) = 0;
  virtual HRESULT OpenAddressBook(ULONG_PTR uiParam, LPCIID iid, ULONG flags, IAddrBook** book) = 0;
  virtual HRESULT AdminServices(ULONG flags, IMsgServiceAdmin** admin) = 0;
  virtual HRESULT Logoff(ULONG_PTR uiParam, ULONG flags, ULONG reserved) = 0;

 protected:
  ~IMAPISession() = default;
};
typedef IMAPISession* LPMAPISESSION;

struct IMsgStore : IMAPIProp {
  virtual HRESULT OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags, ULONG* objectType,
                            IUnknown** object) = 0;
  // flags: in the LOGOFF_ flags; out the flags of what was done.
  virtual HRESULT StoreLogoff(ULONG* flags) = 0;

 protected:
  ~IMsgStore() = default;
};
typedef IMsgStore* LPMDB;

// Exchange administration of a store, asked of a store by QueryInterface.
struct IExchangeManageStore : IUnknown {
  // An entry id that OpenMsgStore takes for the mailbox of mailboxDn in the
  // store of storeDn; freed with MAPIFreeBuffer.
  virtual HRESULT CreateStoreEntryID(LPSTR storeDn, LPSTR mailboxDn, ULONG flags, ULONG* entryIdSize,
                                     LPENTRYID* entryId) = 0;
  // The mailboxes of the server of serverDn: PR_EMAIL_ADDRESS_W (legacy DN)
  // and PR_DISPLAY_NAME_W.
  virtual HRESULT GetMailboxTable(LPSTR serverDn, LPMAPITABLE* table, ULONG flags) = 0;

 protected:
  ~IExchangeManageStore() = default;
};

struct IABContainer : IMAPIContainer {
 protected:
  ~IABContainer() = default;
};

struct IAddrBook : IMAPIProp {
  // No entry id: the root container.
  virtual HRESULT OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags, ULONG* objectType,
                            IUnknown** object) = 0;

 protected:
  ~IAddrBook() = default;
};

struct IProfSect : IMAPIProp {
 protected:
  ~IProfSect() = default;
};

struct IMsgServiceAdmin : IUnknown {
  virtual HRESULT GetMsgServiceTable(ULONG flags, LPMAPITABLE* table) = 0;
  virtual HRESULT CreateMsgService(LPSTR service, LPSTR displayName, ULONG_PTR uiParam, ULONG flags) = 0;
  virtual HRESULT DeleteMsgService(LPMAPIUID uid) = 0;
  virtual HRESULT ConfigureMsgService(LPMAPIUID uid, ULONG_PTR uiParam, ULONG flags, ULONG count,
                                      LPSPropValue values) = 0;
  virtual HRESULT OpenProfileSection(LPMAPIUID uid, LPCIID iid, ULONG flags, IProfSect** section) = 0;

 protected:
  ~IMsgServiceAdmin() = default;
};

struct IProfAdmin : IUnknown {
  // Rows of PR_DISPLAY_NAME_A (and PR_DISPLAY_NAME_W).
  virtual HRESULT GetProfileTable(ULONG flags, LPMAPITABLE* table) = 0;
  virtual HRESULT CreateProfile(LPSTR name, LPSTR password, ULONG_PTR uiParam, ULONG flags) = 0;
  virtual HRESULT DeleteProfile(LPSTR name, ULONG flags) = 0;
  virtual HRESULT AdminServices(LPSTR name, LPSTR password, ULONG_PTR uiParam, ULONG flags,
                                IMsgServiceAdmin** admin) = 0;

 protected:
  ~IProfAdmin() = default;
};

extern const IID IID_IMsgStore;
extern const IID IID_IExchangeManageStore;
extern const IID IID_IMAPISession;
extern const IID IID_IAddrBook;
extern const IID IID_IABContainer;
extern const IID IID_IProfSect;
// The global section of every profile (PR_PROFILE_HOME_SERVER lives there).
extern const MAPIUID pbGlobalProfileSectionGuid;

HRESULT MAPIInitialize(void* init);
void MAPIUninitialize();
// profile: wide; null with MAPI_USE_DEFAULT logs on to the first profile.
HRESULT MAPILogonEx(ULONG_PTR uiParam, const char16_t* profile, const char16_t* password, ULONG flags,
                    LPMAPISESSION* session);
HRESULT MAPIAdminProfiles(ULONG flags, IProfAdmin** admin);

// Every row of a table (at most maxRows when not 0), after setting its
// columns and applying the restriction and sort order when given.
HRESULT HrQueryAllRows(LPMAPITABLE table, LPSPropTagArray columns, LPSRestriction restriction,
                       LPSSortOrderSet sortOrder, LONG maxRows, LPSRowSet* rows);
HRESULT HrGetOneProp(LPMAPIPROP object, ULONG tag, LPSPropValue* value);
// The value of tag among count values, or null.
LPSPropValue PpropFindProp(LPSPropValue values, ULONG count, ULONG tag);
