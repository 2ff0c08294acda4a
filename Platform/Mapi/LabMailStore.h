// The objects of the mail-store stand-in over the lab: message stores,
// folders, messages and attachments. Internal to Platform/Mapi; callers see
// the interfaces of MapiInterfaces.h and MapiSession.h.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "Platform/Com/ComObject.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Lab/Lab.h"
#include "Platform/Mapi/ContentPrefetcher.h"
#include "Platform/Mapi/LabInterfaces.h"
#include "Platform/Mapi/MapiSession.h"
#include "Platform/Mapi/MemoryMessage.h"
#include "Platform/Mapi/PropertyBag.h"

namespace vq::mapi {

// What the objects of one session share: the lab and the mailboxes whose
// stores the session has opened (entry ids open only in those).
struct SessionWorld {
  std::shared_ptr<lab::Lab> lab;
  std::set<const lab::Mailbox*> openMailboxes;
  // Messages made in folders through CreateMessage (restores), by entry id;
  // they live as long as the session.
  std::map<lab::EntryId, vq::com::ComPtr<MemoryMessage>> created;
  uint32_t createdCount = 0;
  // Folders made through CreateFolder, by entry id (their parents are lab
  // folders or made ones).
  std::map<lab::EntryId, std::unique_ptr<lab::Folder>> createdFolders;

  ~SessionWorld();

  // The content the session makes ahead of its walk, taken at its first use
  // (what an earlier session made ahead for this one comes with it).
  ContentPrefetcher& Prefetcher();
  // The session is over (at logoff; and with the world): what is made ahead
  // for later mailboxes is kept for the next session, the rest stops.
  void StopPrefetcher();

 private:
  std::mutex prefetcherMutex_;
  std::shared_ptr<ContentPrefetcher> prefetcher_;
  bool prefetcherEnded_ = false;
};

// Store entry ids: 4 flag bytes, the provider's 16-byte id, a kind byte
// (1 the profile's own store, 2 a mailbox), an admin-rights byte, then the
// mailbox's legacy DN (UTF-8).
std::string MakeStoreEntryId(int kind, bool admin, const std::string& legacyDn);
bool ParseStoreEntryId(const void* bytes, ULONG size, int* kind, bool* admin, std::string* legacyDn);

// Opens a folder or message of mailbox by entry id (mailbox null: of any
// open mailbox of the world).
HRESULT OpenLabEntry(const std::shared_ptr<SessionWorld>& world, const lab::Mailbox* mailbox, ULONG size,
                     LPENTRYID entryId, ULONG* objectType, IUnknown** object);

// Common IMAPIProp behaviour over a property bag that the object fills.
template <class I>
class LabProp : public vq::com::ComObject<I> {
 public:
  HRESULT GetLastError(HRESULT, ULONG, LPMAPIERROR* error) override {
    if (error) *error = nullptr;
    return S_OK;
  }
  HRESULT SaveChanges(ULONG) override { return S_OK; }
  HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) override;
  HRESULT GetPropList(ULONG flags, LPSPropTagArray* tags) override;
  HRESULT OpenProperty(ULONG, LPCIID, ULONG, ULONG, IUnknown** object) override {
    if (object) *object = nullptr;
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override;
  HRESULT DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) override;
  HRESULT CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, void*, ULONG,
                 LPSPropProblemArray* problems) override {
    if (problems) *problems = nullptr;
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT CopyProps(LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, void*, ULONG,
                    LPSPropProblemArray* problems) override {
    if (problems) *problems = nullptr;
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT GetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG* count, LPMAPINAMEID** names) override {
    if (count) *count = 0;
    if (names) *names = nullptr;
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray* tags) override {
    if (tags) *tags = nullptr;
    return MAPI_E_NO_SUPPORT;
  }

 protected:
  // The call-log and fault name of the object's kind ("IMessage", ...).
  virtual const char* Kind() const = 0;
  // Completes the bag before a read of every property or of tags.
  virtual void Complete(const SPropTagArray* tags) {}
  PropertyBag bag_;
};

// A lab message: the listed properties come from the lab's model; the
// .eml is parsed (bodies, recipients, attachments) only when something asks
// for more: a property the model does not hold, every property, the
// recipient or attachment table, an attachment, a change or a copy. Then it
// is the message in memory it always was (which copies itself into a .msg
// storage).
class LabMessage : public MemoryMessage {
 public:
  LabMessage(std::shared_ptr<SessionWorld> world, const lab::Message* message);

  HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) override;
  HRESULT GetPropList(ULONG flags, LPSPropTagArray* tags) override;
  HRESULT OpenProperty(ULONG tag, LPCIID iid, ULONG interfaceOptions, ULONG flags, IUnknown** object) override;
  HRESULT SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override;
  HRESULT DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) override;
  HRESULT CopyTo(ULONG excludeIidCount, LPCIID excludeIids, LPSPropTagArray exclude, ULONG_PTR uiParam,
                 LPMAPIPROGRESS progress, LPCIID iid, void* dest, ULONG flags, LPSPropProblemArray* problems) override;
  HRESULT CopyProps(LPSPropTagArray include, ULONG_PTR uiParam, LPMAPIPROGRESS progress, LPCIID iid, void* dest,
                    ULONG flags, LPSPropProblemArray* problems) override;
  HRESULT GetAttachmentTable(ULONG flags, LPMAPITABLE* table) override;
  HRESULT OpenAttach(ULONG attachNum, LPCIID iid, ULONG flags, LPATTACH* attach) override;
  HRESULT CreateAttach(LPCIID iid, ULONG flags, ULONG* attachNum, LPATTACH* attach) override;
  HRESULT DeleteAttach(ULONG attachNum, ULONG_PTR uiParam, LPMAPIPROGRESS progress, ULONG flags) override;
  HRESULT GetRecipientTable(ULONG flags, LPMAPITABLE* table) override;
  HRESULT ModifyRecipients(ULONG flags, LPADRLIST recipients) override;
  HRESULT SetReadFlag(ULONG flags) override;

  // Whether the .eml has been parsed (for tests of what opening costs).
  bool ContentRead() const { return parsed_ || ready_; }

 private:
  // Puts the model's listed properties in the message's own values, once:
  // before anything reads them whole or changes them.
  void Listed();
  // Parses the .eml once; the result of filling the content in.
  HRESULT Content();
  // The message made with its content, for a copy or a read of content
  // while nothing changed it: made ahead by the session or here; null when
  // its file cannot be read.
  MemoryMessage* Ready();

  std::shared_ptr<SessionWorld> world_;
  const lab::Message* message_;
  bool listedMade_ = false;
  bool parsed_ = false;
  HRESULT loaded_ = S_OK;
  bool readyTried_ = false;
  vq::com::ComPtr<MemoryMessage> ready_;
};

class LabFolder : public LabProp<IMAPIFolder> {
 public:
  LabFolder(std::shared_ptr<SessionWorld> world, const lab::Folder* folder);

  HRESULT GetContentsTable(ULONG flags, LPMAPITABLE* table) override;
  HRESULT GetHierarchyTable(ULONG flags, LPMAPITABLE* table) override;
  HRESULT OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags, ULONG* objectType,
                    IUnknown** object) override;
  HRESULT CreateMessage(LPCIID iid, ULONG flags, LPMESSAGE* message) override;
  HRESULT CopyMessages(LPENTRYLIST, LPCIID, void*, ULONG_PTR, LPMAPIPROGRESS, ULONG) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT DeleteMessages(LPENTRYLIST messages, ULONG_PTR uiParam, LPMAPIPROGRESS progress, ULONG flags) override;
  HRESULT CreateFolder(ULONG folderType, LPWSTR name, LPWSTR comment, LPCIID iid, ULONG flags,
                       IMAPIFolder** folder) override;
  HRESULT DeleteFolder(ULONG entryIdSize, LPENTRYID entryId, ULONG_PTR uiParam, LPMAPIPROGRESS progress,
                       ULONG flags) override;
  // A folder made through CreateFolder keeps its container class.
  HRESULT SaveChanges(ULONG flags) override;

 protected:
  void* FindInterface(REFIID iid) override {
    return AnswerOf<IMAPIFolder>(this, iid, {&IID_IMAPIProp, &IID_IMAPIContainer, &IID_IMAPIFolder});
  }
  const char* Kind() const override { return "IMAPIFolder"; }
  // The folder's properties are made on their first use.
  void Complete(const SPropTagArray* tags) override;

 private:
  std::shared_ptr<SessionWorld> world_;
  const lab::Folder* folder_;
  bool propertiesMade_ = false;
};

// A message store: a lab mailbox, or the profile's own store (no mailbox,
// no folders) that carries the Exchange management interface.
class LabStore : public LabProp<IMsgStore>, public IExchangeManageStore {
 public:
  LabStore(std::shared_ptr<SessionWorld> world, const lab::Mailbox* mailbox, std::u16string displayName);

  ULONG AddRef() override { return LabProp<IMsgStore>::AddRef(); }
  ULONG Release() override { return LabProp<IMsgStore>::Release(); }
  HRESULT QueryInterface(REFIID iid, void** object) override { return LabProp<IMsgStore>::QueryInterface(iid, object); }

  HRESULT OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags, ULONG* objectType,
                    IUnknown** object) override;
  HRESULT StoreLogoff(ULONG* flags) override;
  HRESULT CreateStoreEntryID(LPSTR storeDn, LPSTR mailboxDn, ULONG flags, ULONG* entryIdSize,
                             LPENTRYID* entryId) override;
  HRESULT GetMailboxTable(LPSTR serverDn, LPMAPITABLE* table, ULONG flags) override;

 protected:
  void* FindInterface(REFIID iid) override;
  const char* Kind() const override { return "IMsgStore"; }

 private:
  std::shared_ptr<SessionWorld> world_;
  const lab::Mailbox* mailbox_;
  bool loggedOff_ = false;
};

}  // namespace vq::mapi
