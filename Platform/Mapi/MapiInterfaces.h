// The object interfaces of the mail store as the mail layer calls them:
// property objects, messages, attachments, tables and folders. Objects are
// reference counted COM objects (IUnknown of Platform/Com).
#pragma once

#include "Platform/Com/ComTypes.h"
#include "Platform/Mapi/MapiRestriction.h"
#include "Platform/Mapi/MapiTypes.h"

struct IMAPITable;
struct IMessage;
struct IAttach;

// Progress reports of long copies; the mail layer always passes none.
struct IMAPIProgress : IUnknown {
  virtual HRESULT Progress(ULONG value, ULONG count, ULONG total) = 0;
  virtual HRESULT GetFlags(ULONG* flags) = 0;
  virtual HRESULT GetMax(ULONG* max) = 0;
  virtual HRESULT GetMin(ULONG* min) = 0;
  virtual HRESULT SetLimits(ULONG* min, ULONG* max, ULONG* flags) = 0;

 protected:
  ~IMAPIProgress() = default;
};
typedef IMAPIProgress* LPMAPIPROGRESS;

// The task allocator handed to the message-on-storage functions.
struct IMalloc : IUnknown {
  virtual void* Alloc(size_t size) = 0;
  virtual void* Realloc(void* block, size_t size) = 0;
  virtual void Free(void* block) = 0;
  virtual size_t GetSize(void* block) = 0;
  virtual int DidAlloc(void* block) = 0;
  virtual void HeapMinimize() = 0;

 protected:
  ~IMalloc() = default;
};
typedef IMalloc* LPMALLOC;

// An object with properties. Values come back as one MAPIAllocateBuffer
// allocation that the caller frees with MAPIFreeBuffer.
struct IMAPIProp : IUnknown {
  virtual HRESULT GetLastError(HRESULT result, ULONG flags, LPMAPIERROR* error) = 0;
  virtual HRESULT SaveChanges(ULONG flags) = 0;
  // tags null: every property. A missing property comes back as PT_ERROR
  // with MAPI_E_NOT_FOUND and the call answers MAPI_W_ERRORS_RETURNED.
  virtual HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) = 0;
  virtual HRESULT GetPropList(ULONG flags, LPSPropTagArray* tags) = 0;
  virtual HRESULT OpenProperty(ULONG tag, LPCIID iid, ULONG interfaceOptions, ULONG flags, IUnknown** object) = 0;
  virtual HRESULT SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) = 0;
  virtual HRESULT DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) = 0;
  // Copies every property (and, for messages, recipients and attachments)
  // into dest, which answers iid, except the tags of exclude.
  virtual HRESULT CopyTo(ULONG excludeIidCount, LPCIID excludeIids, LPSPropTagArray exclude, ULONG_PTR uiParam,
                         LPMAPIPROGRESS progress, LPCIID iid, void* dest, ULONG flags,
                         LPSPropProblemArray* problems) = 0;
  virtual HRESULT CopyProps(LPSPropTagArray include, ULONG_PTR uiParam, LPMAPIPROGRESS progress, LPCIID iid, void* dest,
                            ULONG flags, LPSPropProblemArray* problems) = 0;
  virtual HRESULT GetNamesFromIDs(LPSPropTagArray* tags, LPGUID propSet, ULONG flags, ULONG* count,
                                  LPMAPINAMEID** names) = 0;
  virtual HRESULT GetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags) = 0;

 protected:
  ~IMAPIProp() = default;
};
typedef IMAPIProp* LPMAPIPROP;

// Rows of a contents, hierarchy, recipient or attachment table.
struct IMAPITable : IUnknown {
  virtual HRESULT GetLastError(HRESULT result, ULONG flags, LPMAPIERROR* error) = 0;
  virtual HRESULT SetColumns(LPSPropTagArray columns, ULONG flags) = 0;
  virtual HRESULT QueryColumns(ULONG flags, LPSPropTagArray* columns) = 0;
  virtual HRESULT GetRowCount(ULONG flags, ULONG* count) = 0;
  virtual HRESULT SeekRow(BOOKMARK origin, LONG rowCount, LONG* rowsSought) = 0;
  virtual HRESULT QueryPosition(ULONG* row, ULONG* numerator, ULONG* denominator) = 0;
  // Up to rowCount rows from the cursor on; the set is one allocation for
  // the SRowSet and one for each row's values (freed by FreeProws).
  virtual HRESULT QueryRows(LONG rowCount, ULONG flags, LPSRowSet* rows) = 0;
  // Keeps the rows that match (null: every row) and moves the cursor to
  // the beginning. Tables that cannot restrict answer MAPI_E_NO_SUPPORT.
  virtual HRESULT Restrict(LPSRestriction restriction, ULONG flags) { return MAPI_E_NO_SUPPORT; }
  // Orders the rows by the keys and moves the cursor to the beginning.
  virtual HRESULT SortTable(LPSSortOrderSet sortOrder, ULONG flags) { return MAPI_E_NO_SUPPORT; }

 protected:
  ~IMAPITable() = default;
};
typedef IMAPITable* LPMAPITABLE;

struct IAttach : IMAPIProp {
 protected:
  ~IAttach() = default;
};
typedef IAttach* LPATTACH;

struct IMessage : IMAPIProp {
  virtual HRESULT GetAttachmentTable(ULONG flags, LPMAPITABLE* table) = 0;
  virtual HRESULT OpenAttach(ULONG attachNum, LPCIID iid, ULONG flags, LPATTACH* attach) = 0;
  virtual HRESULT CreateAttach(LPCIID iid, ULONG flags, ULONG* attachNum, LPATTACH* attach) = 0;
  virtual HRESULT DeleteAttach(ULONG attachNum, ULONG_PTR uiParam, LPMAPIPROGRESS progress, ULONG flags) = 0;
  virtual HRESULT GetRecipientTable(ULONG flags, LPMAPITABLE* table) = 0;
  // MODRECIP_ADD appends the entries, MODRECIP_MODIFY replaces the rows of
  // their PR_ROWID, MODRECIP_REMOVE drops them; flags 0 replaces the list.
  virtual HRESULT ModifyRecipients(ULONG flags, LPADRLIST recipients) = 0;
  virtual HRESULT SubmitMessage(ULONG flags) = 0;
  virtual HRESULT SetReadFlag(ULONG flags) = 0;

 protected:
  ~IMessage() = default;
};
typedef IMessage* LPMESSAGE;

typedef SBinaryArray ENTRYLIST;
typedef ENTRYLIST* LPENTRYLIST;

struct IMAPIContainer : IMAPIProp {
  virtual HRESULT GetContentsTable(ULONG flags, LPMAPITABLE* table) = 0;
  virtual HRESULT GetHierarchyTable(ULONG flags, LPMAPITABLE* table) = 0;
  virtual HRESULT OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags, ULONG* objectType,
                            IUnknown** object) = 0;

 protected:
  ~IMAPIContainer() = default;
};

struct IMAPIFolder : IMAPIContainer {
  virtual HRESULT CreateMessage(LPCIID iid, ULONG flags, LPMESSAGE* message) = 0;
  virtual HRESULT CopyMessages(LPENTRYLIST messages, LPCIID iid, void* destFolder, ULONG_PTR uiParam,
                               LPMAPIPROGRESS progress, ULONG flags) = 0;
  virtual HRESULT DeleteMessages(LPENTRYLIST messages, ULONG_PTR uiParam, LPMAPIPROGRESS progress, ULONG flags) = 0;
  virtual HRESULT CreateFolder(ULONG folderType, LPWSTR name, LPWSTR comment, LPCIID iid, ULONG flags,
                               IMAPIFolder** folder) = 0;
  virtual HRESULT DeleteFolder(ULONG entryIdSize, LPENTRYID entryId, ULONG_PTR uiParam, LPMAPIPROGRESS progress,
                               ULONG flags) = 0;

 protected:
  ~IMAPIFolder() = default;
};
typedef IMAPIFolder* LPMAPIFOLDER;

// Interface ids.
extern const IID IID_IMAPIProp;
extern const IID IID_IMAPITable;
extern const IID IID_IMessage;
extern const IID IID_IAttachment;
extern const IID IID_IMAPIContainer;
extern const IID IID_IMAPIFolder;
extern const IID IID_IMalloc;
