#include "Platform/Ews/EwsComAdapter.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Com/ComObject.h"
#include "Platform/Com/ComRuntime.h"
#include "Platform/Ews/EwsService.h"
#include "Platform/Ews/StandInFaults.h"
#include "Platform/Lab/CurrentLab.h"

const CLSID CLSID_QfEwsAdapter = {0x3f1c8a20, 0x6d4e, 0x4b1a, {0x9c, 0x27, 0x5e, 0x10, 0x44, 0xa1, 0x0b, 0x01}};
const IID IID_IQfEwsExchange = {0x3f1c8a21, 0x6d4e, 0x4b1a, {0x9c, 0x27, 0x5e, 0x10, 0x44, 0xa1, 0x0b, 0x01}};
const IID IID_IQfEwsObject = {0x3f1c8a22, 0x6d4e, 0x4b1a, {0x9c, 0x27, 0x5e, 0x10, 0x44, 0xa1, 0x0b, 0x01}};
const IID IID_IQfEwsFolder = {0x3f1c8a23, 0x6d4e, 0x4b1a, {0x9c, 0x27, 0x5e, 0x10, 0x44, 0xa1, 0x0b, 0x01}};
const IID IID_IQfEwsMessage = {0x3f1c8a24, 0x6d4e, 0x4b1a, {0x9c, 0x27, 0x5e, 0x10, 0x44, 0xa1, 0x0b, 0x01}};

namespace vq::ews {
namespace {

// The chosen failure of a method, if any; kEmptyAnswer comes back as S_FALSE.
bool Failed(const char* method, HRESULT* hr) { return ComAdapterFaults().Find(method, hr); }

std::u16string Text(BSTR text) { return vq::com::BstrText(text); }

// The dispatch part that every object of the adapter shares: bound early
// only.
template <class Base>
class EarlyBound : public Base {
 public:
  // A count of zero with S_OK tells a late-binding client that there is no type information to ask
  // for, which agrees with the E_NOTIMPL of GetTypeInfo.
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, void** typeInfo) override {
    if (typeInfo != nullptr) *typeInfo = nullptr;
    return E_NOTIMPL;
  }
  // No name resolves to a DISPID, so Invoke has nothing to dispatch. Callers must query for the
  // concrete interface and call through its vtable.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

 protected:
  // Objects are deleted as the object that derives from this part.
  ~EarlyBound() = default;
};

// An object answering IQfEwsObject and one more interface.
template <class Second>
class AdapterObject : public EarlyBound<IQfEwsObject>, public EarlyBound<Second> {
 public:
  // The live-object count rises here and falls in the destructor. Copying is deleted below because
  // a copy would be destroyed without having been counted, and would carry a reference count of
  // its own.
  AdapterObject(LONG kind, const IID& second) : kind_(kind), second_(second) { ++vq::com::LiveComObjects(); }
  virtual ~AdapterObject() { --vq::com::LiveComObjects(); }
  AdapterObject(const AdapterObject&) = delete;
  AdapterObject& operator=(const AdapterObject&) = delete;

  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The new count is kept in a local because refs_ is gone once the object has deleted itself.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // IUnknown and IDispatch both resolve through the IQfEwsObject base, whichever interface is
    // asked. COM compares IUnknown pointers to decide whether two interfaces belong to one object,
    // so this choice must stay the same for the object's whole life.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_IQfEwsObject)) {
      *object = static_cast<IQfEwsObject*>(this);
    } else if (IsEqualIID(iid, second_)) {
      *object = static_cast<Second*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  // The object as the IDispatch that the adapter hands out.
  IDispatch* AsDispatch() { return static_cast<IQfEwsObject*>(this); }

  HRESULT get_ObjectKind(LONG* kind) override {
    if (kind == nullptr) return E_POINTER;
    *kind = kind_;
    return S_OK;
  }
  HRESULT get_LastError(LONG* error) override {
    if (error == nullptr) return E_POINTER;
    *error = 0;
    return S_OK;
  }
  HRESULT get_AttributeCount(LONG* count) override {
    // Counts the attributes set through SetAttribute on this wrapper. The node's own attributes,
    // such as a folder's name, are not included.
    if (count == nullptr) return E_POINTER;
    *count = static_cast<LONG>(set_.size());
    return S_OK;
  }
  HRESULT SetAttribute(BSTR name, BSTR value) override {
    HRESULT hr = S_OK;
    if (Failed("SetAttribute", &hr)) return hr;
    // The value goes into this wrapper's map and not into the shared node. Asking the parent for
    // the same folder or message again gives a new wrapper without it.
    set_[Text(name)] = Text(value);
    return S_OK;
  }
  HRESULT GetAttribute(BSTR name, BSTR* value) override {
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    HRESULT hr = S_OK;
    // An empty answer is told apart from a real failure: it returns S_OK with the null string set
    // above, whereas a chosen error goes back as it is.
    if (Failed("GetAttribute", &hr) && hr != StandInFaults::kEmptyAnswer) return hr;
    if (hr == StandInFaults::kEmptyAnswer) return S_OK;
    // A value set by the client wins over the node's own. After SetAttribute("subject", "x") a
    // message answers "x", and a wrapper without that entry answers from the item's attributes.
    auto it = set_.find(Text(name));
    const std::u16string text = it != set_.end() ? it->second : Attribute(Text(name));
    *value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    // Even a text of length zero is allocated as a non-null BSTR, so null here means that the
    // allocation failed. An attribute the node does not know thus comes back as an empty string
    // with S_OK.
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT get_AttributeName(LONG index, BSTR* name) override {
    if (name == nullptr) return E_POINTER;
    *name = nullptr;
    // The sign is tested before the cast, since -1 as size_t would be a huge number. Positions
    // follow the map's sorted order, so setting a new name can shift the index of later ones: with
    // "b" at 0, adding "a" moves "b" to 1.
    if (index < 0 || static_cast<size_t>(index) >= set_.size()) return DISP_E_BADINDEX;
    auto it = set_.begin();
    std::advance(it, index);
    *name = SysAllocStringLen(it->first.data(), static_cast<UINT>(it->first.size()));
    return *name != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT Initialize(LONG* status) override {
    if (status == nullptr) return E_POINTER;
    HRESULT hr = S_OK;
    // A chosen failure has two forms: an error is returned as the HRESULT, while an empty answer
    // makes the call succeed with a non-zero status. Callers have to test both.
    if (Failed("Initialize", &hr)) {
      if (hr != StandInFaults::kEmptyAnswer) return hr;
      *status = 1;  // not ready
      return S_OK;
    }
    *status = 0;
    return S_OK;
  }
  HRESULT UnInitialize() override { return S_OK; }

 protected:
  virtual std::u16string Attribute(const std::u16string& name) const = 0;

 private:
  std::atomic<ULONG> refs_{1};
  LONG kind_;
  IID second_;
  std::map<std::u16string, std::u16string> set_;
};

// Wraps one item. Sharing its ownership keeps the item usable after the folder and mailbox
// wrappers have been released.
class MessageObject : public AdapterObject<IQfEwsMessage> {
 public:
  explicit MessageObject(std::shared_ptr<EwsItem> item) : AdapterObject(3, IID_IQfEwsMessage), item_(std::move(item)) {}

  HRESULT GetContent(SAFEARRAY** content) override {
    if (content == nullptr) return E_POINTER;
    *content = nullptr;
    HRESULT hr = S_OK;
    if (Failed("GetContent", &hr)) return hr == StandInFaults::kEmptyAnswer ? S_OK : hr;
    std::string bytes;
    // The bytes are fetched on every call; for a message of the lab this means building the .msg
    // file again.
    if (!EwsItemContent(*item_, &bytes)) return E_FAIL;
    // The array has lower bound 0 and one element per byte. It belongs to this method until it is
    // stored in the out parameter, so the failure path below has to destroy it.
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (array == nullptr) return E_OUTOFMEMORY;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) {
      SafeArrayDestroy(array);
      return E_OUTOFMEMORY;
    }
    // An empty content skips the copy, because the data pointer of an array without elements need
    // not be valid for memcpy.
    if (!bytes.empty()) memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(array);
    *content = array;
    return S_OK;
  }

 protected:
  std::u16string Attribute(const std::u16string& name) const override { return item_->Attribute(name); }

 private:
  std::shared_ptr<EwsItem> item_;
};

// Hands out a new object's dispatch pointer (its one reference).
template <class Object>
HRESULT HandOut(Object* object, IDispatch** out) {
  *out = object->AsDispatch();
  return S_OK;
}

// What mailboxes and folders share: the folder list, and for folders the items.
class ContainerObject : public AdapterObject<IQfEwsFolder> {
 public:
  explicit ContainerObject(LONG kind) : AdapterObject(kind, IID_IQfEwsFolder) {}

  HRESULT FolderCount(LONGLONG* count) override {
    if (count == nullptr) return E_POINTER;
    HRESULT hr = S_OK;
    if (Failed("FolderCount", &hr)) return hr;
    *count = static_cast<LONGLONG>(Folders()->size());
    return S_OK;
  }
  HRESULT GetFolder(LONGLONG index, IDispatch** folder) override;
  HRESULT FindFolder(BSTR name, IDispatch** folder) override;
  HRESULT EmailCount(LONGLONG* count) override {
    if (count == nullptr) return E_POINTER;
    HRESULT hr = S_OK;
    if (Failed("EmailCount", &hr)) return hr;
    *count = Items() ? static_cast<LONGLONG>(Items()->items.size()) : 0;
    return S_OK;
  }
  HRESULT GetEmail(LONGLONG index, IDispatch** message) override {
    if (message == nullptr) return E_POINTER;
    *message = nullptr;
    HRESULT hr = S_OK;
    if (Failed("GetEmail", &hr)) return hr == StandInFaults::kEmptyAnswer ? S_OK : hr;
    EwsFolder* items = Items();
    // An index out of range and a container without items both end as S_OK with the null set
    // above. The negative test must come before the unsigned cast.
    if (items == nullptr || index < 0 || static_cast<uint64_t>(index) >= items->items.size()) return S_OK;
    return HandOut(new MessageObject(items->items[static_cast<size_t>(index)]), message);
  }
  HRESULT Createfolder(BSTR name, BSTR containerClass, IDispatch** folder) override;
  HRESULT CreateEmail(BSTR messageClass, SAFEARRAY* bytes, IDispatch** message) override {
    if (message == nullptr) return E_POINTER;
    *message = nullptr;
    HRESULT hr = S_OK;
    if (Failed("CreateEmail", &hr)) return hr == StandInFaults::kEmptyAnswer ? S_OK : hr;
    VARTYPE kind = VT_EMPTY;
    // The bytes are read as one flat run below, so an array of another element type or with more
    // than one dimension is refused before its data is touched.
    if (bytes == nullptr || SafeArrayGetDim(bytes) != 1 || FAILED(SafeArrayGetVartype(bytes, &kind)) ||
        kind != VT_UI1) {
      return E_INVALIDARG;
    }
    // The bounds are inclusive, so the length is high - low + 1: bounds 0 and 9 give 10 bytes, and
    // 0 and -1 give none. The lower bound need not be 0.
    LONG low = 0, high = -1;
    SafeArrayGetLBound(bytes, 1, &low);
    SafeArrayGetUBound(bytes, 1, &high);
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(bytes, &data))) return E_INVALIDARG;
    // The bytes are copied while the array is locked, so the new item does not depend on the
    // caller's array afterwards.
    const std::string content(static_cast<const char*>(data), static_cast<size_t>(high - low + 1));
    SafeArrayUnaccessData(bytes);
    // On a mailbox Items() is null and no item is made, so the caller gets S_OK and a null
    // message.
    std::shared_ptr<EwsItem> item = CreateEwsItem(Items(), Text(messageClass), content);
    if (!item) return S_OK;
    return HandOut(new MessageObject(item), message);
  }

 protected:
  // Returns the node's own list and not a copy, because Createfolder appends to it. Wrappers that
  // share the node see the new folder at once.
  virtual std::vector<std::shared_ptr<EwsFolder>>* Folders() = 0;
  virtual EwsFolder* Items() { return nullptr; }
};

// A folder's node holds both its child folders and its messages, so the list and item methods of
// the base work on this one node.
class FolderObject : public ContainerObject {
 public:
  explicit FolderObject(std::shared_ptr<EwsFolder> folder) : ContainerObject(2), folder_(std::move(folder)) {}

 protected:
  std::u16string Attribute(const std::u16string& name) const override { return folder_->Attribute(name); }
  std::vector<std::shared_ptr<EwsFolder>>* Folders() override { return &folder_->folders; }
  EwsFolder* Items() override { return folder_.get(); }

 private:
  std::shared_ptr<EwsFolder> folder_;
};

// Leaves Items() at its null default: a mailbox has folders but no messages of its own.
class MailboxObject : public ContainerObject {
 public:
  explicit MailboxObject(std::shared_ptr<EwsMailbox> mailbox) : ContainerObject(1), mailbox_(std::move(mailbox)) {}

 protected:
  std::u16string Attribute(const std::u16string& name) const override { return mailbox_->Attribute(name); }
  std::vector<std::shared_ptr<EwsFolder>>* Folders() override { return &mailbox_->folders; }

 private:
  std::shared_ptr<EwsMailbox> mailbox_;
};

// Defined after FolderObject, as are FindFolder and Createfolder, because creating one needs its
// complete type.
HRESULT ContainerObject::GetFolder(LONGLONG index, IDispatch** folder) {
  if (folder == nullptr) return E_POINTER;
  *folder = nullptr;
  HRESULT hr = S_OK;
  if (Failed("GetFolder", &hr)) return hr == StandInFaults::kEmptyAnswer ? S_OK : hr;
  std::vector<std::shared_ptr<EwsFolder>>* folders = Folders();
  if (index < 0 || static_cast<uint64_t>(index) >= folders->size()) return S_OK;
  return HandOut(new FolderObject((*folders)[static_cast<size_t>(index)]), folder);
}

HRESULT ContainerObject::FindFolder(BSTR name, IDispatch** folder) {
  if (folder == nullptr) return E_POINTER;
  *folder = nullptr;
  for (const auto& child : *Folders()) {
    // Compares whole names exactly and looks at direct children only; the first match is wrapped.
    // Without a match the result is S_OK and null.
    if (child->name == Text(name)) return HandOut(new FolderObject(child), folder);
  }
  return S_OK;
}

HRESULT ContainerObject::Createfolder(BSTR name, BSTR containerClass, IDispatch** folder) {
  if (folder == nullptr) return E_POINTER;
  *folder = nullptr;
  HRESULT hr = S_OK;
  if (Failed("Createfolder", &hr)) return hr == StandInFaults::kEmptyAnswer ? S_OK : hr;
  // A name that is already present gives back the existing folder, so the wrapper need not stand
  // for a new one.
  std::shared_ptr<EwsFolder> created = CreateEwsFolder(Folders(), Text(name), Text(containerClass));
  if (!created) return S_OK;
  return HandOut(new FolderObject(created), folder);
}

class ExchangeObject : public EarlyBound<vq::com::ComObject<IQfEwsExchange>> {
 public:
  // The HRESULT tells whether the call ran and *result whether the account was accepted, so a
  // refused logon still returns S_OK. A refused attempt also drops an earlier session, after which
  // OpenMailBox answers E_UNEXPECTED.
  HRESULT Connect(BSTR address, BSTR domain, BSTR user, BSTR password, int16_t trace, LONGLONG* result) override {
    if (result == nullptr) return E_POINTER;
    HRESULT hr = S_OK;
    if (Failed("Connect", &hr)) return hr;
    // A named copy is taken so that its characters can be overwritten after the session call.
    std::u16string secret = Text(password);
    *result = EwsSession::Connect(Text(address), Text(domain), Text(user), secret, &session_);
    secret.assign(secret.size(), u'\0');
    return S_OK;
  }
  HRESULT OpenMailBox(BSTR name, IDispatch** mailbox) override {
    if (mailbox == nullptr) return E_POINTER;
    *mailbox = nullptr;
    HRESULT hr = S_OK;
    if (Failed("OpenMailBox", &hr)) return hr == StandInFaults::kEmptyAnswer ? S_OK : hr;
    if (!session_) return E_UNEXPECTED;  // not connected
    std::shared_ptr<EwsMailbox> opened = session_->OpenMailbox(Text(name));
    if (!opened) return S_OK;
    return HandOut(new MailboxObject(opened), mailbox);
  }

 protected:
  void* FindInterface(REFIID iid) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_IQfEwsExchange)) {
      return static_cast<IQfEwsExchange*>(this);
    }
    return nullptr;
  }

 private:
  std::shared_ptr<EwsSession> session_;
};

HRESULT CreateAdapter(IUnknown** object) {
  std::shared_ptr<vq::lab::Lab> lab = vq::lab::CurrentLab::Get();
  // The class is registered in every run, so the lab's own setting is tested at creation. Without
  // a lab or the adapter, the caller sees the same result as for a class that was never
  // registered.
  if (!lab || !lab->localHost().comEwsAdapter) return REGDB_E_CLASSNOTREG;
  *object = new ExchangeObject();
  return S_OK;
}

// The class is in the table whenever this file is part of the program, which
// it is as soon as anything names CLSID_QfEwsAdapter.
const bool g_registered = [] {
  vq::com::ComRegistry::Register(CLSID_QfEwsAdapter, u"QfEWSAdapter.Exchange", CreateAdapter);
  return true;
}();

}  // namespace
}  // namespace vq::ews
