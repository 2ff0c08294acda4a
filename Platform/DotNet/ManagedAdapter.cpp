#include "Platform/DotNet/ManagedAdapter.h"

#include <map>
#include <memory>

#include "Platform/Com/SafeArray.h"
#include "Platform/Com/SingleInterfaceObject.h"
#include "Platform/DotNet/ClrHost.h"
#include "Platform/Ews/EwsService.h"
#include "Platform/Win32/WideText.h"

namespace vq::dotnet {

// Invoke_3 queries for this identifier to tell the adapter's own objects from other COM pointers.
const IID IID_ManagedObject = {0x5a1e0c31, 0x77d2, 0x4c1b, {0x9e, 0x40, 0x1d, 0x6b, 0x2f, 0x80, 0x11, 0x01}};

namespace {

using vq::ews::EwsFolder;
using vq::ews::EwsItem;
using vq::ews::EwsMailbox;
using vq::ews::EwsSession;

const std::u16string kExchangeType = u"QfEWSAdapter.CQfEWSExchange";
const std::u16string kMailboxType = u"QfEWSAdapter.CQfEWSMailbox";
const std::u16string kFolderType = u"QfEWSAdapter.CQfEWSFolder";
const std::u16string kMessageType = u"QfEWSAdapter.CQfEWSMessage";

// Decides which names reflection can find, while the Member methods decide what they do, so the
// two must be kept in step: a name missing here cannot be looked up, and one listed only here ends
// in COR_E_MISSINGMETHOD.
const std::vector<std::u16string>& MembersOf(std::u16string_view type) {
  static const std::map<std::u16string, std::vector<std::u16string>> members = {
      {kExchangeType, {u"Connect", u"OpenMailBox"}},
      {kMailboxType, {u"FolderCount", u"GetFolder", u"Createfolder"}},
      {kFolderType,
       {u"FolderCount", u"GetFolder", u"Createfolder", u"EmailCount", u"GetEmail", u"CreateEmail",
        u"CreateEmailFromPropSTM"}},
      {kMessageType, {u"GetContent"}},
  };
  // Static because the function returns a reference, which must outlive the call.
  static const std::vector<std::u16string> none;
  auto it = members.find(std::u16string(type));
  return it == members.end() ? none : it->second;
}

bool IsCommonMember(std::u16string_view member) {
  return member == u"Initialize" || member == u"UnInitialize" || member == u"GetAttribute" || member == u"SetAttribute";
}

// Accepts a BSTR only and converts nothing; a missing argument or another kind gives false, which
// callers turn into E_INVALIDARG.
bool TextArg(const std::vector<VARIANT>& args, size_t index, std::u16string* text) {
  if (index >= args.size() || args[index].vt != VT_BSTR) return false;
  *text = vq::com::BstrText(args[index].bstrVal);
  return true;
}

// Widens to a signed 64-bit value so that a negative index stays negative and fails the later
// range check: a VT_I2 of -1 arrives as -1, not as 65535.
bool IndexArg(const std::vector<VARIANT>& args, size_t index, int64_t* value) {
  if (index >= args.size()) return false;
  switch (args[index].vt) {
    case VT_I4: *value = args[index].lVal; return true;
    case VT_I2: *value = args[index].iVal; return true;
    case VT_I8: *value = args[index].llVal; return true;
    default: return false;
  }
}

// The kind must match exactly, so an array passed by reference is refused.
bool BytesArg(const std::vector<VARIANT>& args, size_t index, std::string* bytes) {
  return index < args.size() && args[index].vt == (VT_ARRAY | VT_UI1) && vq::com::VariantBytes(args[index], bytes);
}

void SetInt(VARIANT* result, int32_t value) {
  VariantClear(result);
  result->vt = VT_I4;
  result->lVal = value;
}

HRESULT SetText(VARIANT* result, const std::u16string& text) {
  // Clearing first means that a failed allocation leaves VT_EMPTY rather than the old value.
  VariantClear(result);
  BSTR value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (value == nullptr) return E_OUTOFMEMORY;
  result->vt = VT_BSTR;
  result->bstrVal = value;
  return S_OK;
}

// Hands a new object (its one reference) to the result; null leaves it empty.
void SetObject(VARIANT* result, ManagedObject* object) {
  VariantClear(result);
  if (object == nullptr) return;
  result->vt = VT_UNKNOWN;
  result->punkVal = object;
}

class ObjectBase : public vq::com::SingleInterfaceObject<ManagedObject, &IID_ManagedObject> {
 public:
  explicit ObjectBase(const std::u16string& type) : type_(type) {}

  const std::u16string& TypeName() const override { return type_; }

  HRESULT Call(const std::u16string& member, const std::vector<VARIANT>& args, VARIANT* result) override {
    // Members rely on this: they set a result only when they have one, and Detach needs a clear
    // target.
    VariantClear(result);
    HRESULT fault = S_OK;
    if (Faults().Find(VqWideToUtf8(member), &fault)) {
      // The result is already empty here, so kEmptyAnswer looks to the caller just like a member
      // that found nothing.
      return fault == vq::ews::StandInFaults::kEmptyAnswer ? S_OK : fault;
    }
    if (member == u"Initialize") {
      SetInt(result, 0);
      return S_OK;
    }
    if (member == u"UnInitialize") return S_OK;
    if (member == u"GetAttribute") {
      std::u16string name;
      if (!TextArg(args, 0, &name)) return E_INVALIDARG;
      // A value set through SetAttribute hides the one from the underlying data, but only on this
      // wrapper. Fetching the same folder again gives a new wrapper with an empty map, which reads
      // the folder's own value.
      auto set = attributes_.find(name);
      return SetText(result, set != attributes_.end() ? set->second : Attribute(name));
    }
    if (member == u"SetAttribute") {
      std::u16string name, value;
      if (!TextArg(args, 0, &name) || !TextArg(args, 1, &value)) return E_INVALIDARG;
      attributes_[name] = value;
      return S_OK;
    }
    return Member(member, args, result);
  }

 protected:
  virtual std::u16string Attribute(const std::u16string& name) const = 0;
  virtual HRESULT Member(const std::u16string& member, const std::vector<VARIANT>& args, VARIANT* result) = 0;

 private:
  std::u16string type_;
  std::map<std::u16string, std::u16string> attributes_;
};

class MessageObject : public ObjectBase {
 public:
  explicit MessageObject(std::shared_ptr<EwsItem> item) : ObjectBase(kMessageType), item_(std::move(item)) {}

 protected:
  std::u16string Attribute(const std::u16string& name) const override { return item_->Attribute(name); }
  HRESULT Member(const std::u16string& member, const std::vector<VARIANT>& args, VARIANT* result) override {
    if (member != u"GetContent") return COR_E_MISSINGMETHOD;
    std::string bytes;
    // Content that cannot be produced is reported as the member having raised, unlike a missing
    // folder or message, which is an empty success.
    if (!vq::ews::EwsItemContent(*item_, &bytes)) return COR_E_TARGETINVOCATION;
    vq::com::ComVariant content = vq::com::ComVariant::Bytes(bytes.data(), bytes.size());
    if (content.vt != (VT_ARRAY | VT_UI1)) return E_OUTOFMEMORY;
    // Moves the array into the result without another copy; the local variant then no longer owns
    // it.
    content.Detach(result);
    return S_OK;
  }

 private:
  std::shared_ptr<EwsItem> item_;
};

// The members a mailbox and a folder share, over a list of folders.
class ContainerObject : public ObjectBase {
 public:
  using ObjectBase::ObjectBase;

 protected:
  // Points at the live list inside the shared data, not at a copy, so counts and creation work on
  // what other wrappers of the same container see.
  virtual std::vector<std::shared_ptr<EwsFolder>>* Folders() = 0;
  // Null means the container holds no messages. A mailbox keeps this default, so the mail members
  // fall through to COR_E_MISSINGMETHOD there.
  virtual EwsFolder* Items() { return nullptr; }

  HRESULT Member(const std::u16string& member, const std::vector<VARIANT>& args, VARIANT* result) override;
};

class FolderObject : public ContainerObject {
 public:
  explicit FolderObject(std::shared_ptr<EwsFolder> folder) : ContainerObject(kFolderType), folder_(std::move(folder)) {}

 protected:
  std::u16string Attribute(const std::u16string& name) const override { return folder_->Attribute(name); }
  std::vector<std::shared_ptr<EwsFolder>>* Folders() override { return &folder_->folders; }
  EwsFolder* Items() override { return folder_.get(); }

 private:
  // Shared ownership keeps the folder usable after the wrapper it was fetched from is released.
  std::shared_ptr<EwsFolder> folder_;
};

class MailboxObject : public ContainerObject {
 public:
  explicit MailboxObject(std::shared_ptr<EwsMailbox> mailbox)
      : ContainerObject(kMailboxType), mailbox_(std::move(mailbox)) {}

 protected:
  std::u16string Attribute(const std::u16string& name) const override { return mailbox_->Attribute(name); }
  std::vector<std::shared_ptr<EwsFolder>>* Folders() override { return &mailbox_->folders; }

 private:
  std::shared_ptr<EwsMailbox> mailbox_;
};

HRESULT ContainerObject::Member(const std::u16string& member, const std::vector<VARIANT>& args, VARIANT* result) {
  std::vector<std::shared_ptr<EwsFolder>>* folders = Folders();
  EwsFolder* items = Items();
  int64_t index = 0;
  if (member == u"FolderCount") {
    SetInt(result, static_cast<int32_t>(folders->size()));
  } else if (member == u"GetFolder") {
    if (!IndexArg(args, 0, &index)) return E_INVALIDARG;
    if (index >= 0 && static_cast<uint64_t>(index) < folders->size())
      SetObject(result, new FolderObject((*folders)[index]));
  } else if (member == u"Createfolder") {
    std::u16string name, containerClass;
    if (!TextArg(args, 0, &name) || !TextArg(args, 1, &containerClass)) return E_INVALIDARG;
    std::shared_ptr<EwsFolder> folder = vq::ews::CreateEwsFolder(folders, name, containerClass);
    if (folder) SetObject(result, new FolderObject(folder));
  } else if (items != nullptr && member == u"EmailCount") {
    SetInt(result, static_cast<int32_t>(items->items.size()));
  } else if (items != nullptr && member == u"GetEmail") {
    if (!IndexArg(args, 0, &index)) return E_INVALIDARG;
    if (index >= 0 && static_cast<uint64_t>(index) < items->items.size()) {
      SetObject(result, new MessageObject(items->items[index]));
    }
  } else if (items != nullptr && (member == u"CreateEmail" || member == u"CreateEmailFromPropSTM")) {
    std::u16string messageClass;
    std::string bytes;
    if (!TextArg(args, 0, &messageClass) || !BytesArg(args, 1, &bytes)) return E_INVALIDARG;
    std::shared_ptr<EwsItem> item = vq::ews::CreateEwsItem(items, messageClass, bytes);
    if (item) SetObject(result, new MessageObject(item));
  } else {
    return COR_E_MISSINGMETHOD;
  }
  return S_OK;
}

class ExchangeObject : public ObjectBase {
 public:
  ExchangeObject() : ObjectBase(kExchangeType) {}

 protected:
  std::u16string Attribute(const std::u16string& name) const override { return u""; }
  HRESULT Member(const std::u16string& member, const std::vector<VARIANT>& args, VARIANT* result) override {
    if (member == u"Connect") {
      std::u16string address, domain, user, password;
      // Order matters: TextArg fails on a short list and the size is checked before args[4] is
      // read, so the read stays in bounds. Exactly five arguments are needed, four texts and a
      // BOOL.
      if (!TextArg(args, 0, &address) || !TextArg(args, 1, &domain) || !TextArg(args, 2, &user) ||
          !TextArg(args, 3, &password) || args.size() != 5 || args[4].vt != VT_BOOL) {
        return E_INVALIDARG;
      }
      // The outcome of connecting goes into the result as VT_I4 while the call returns S_OK, so
      // S_OK alone does not mean connected.
      const int32_t connected = EwsSession::Connect(address, domain, user, password, &session_);
      // Overwrites this local copy of the password as soon as Connect has returned.
      password.assign(password.size(), u'\0');
      SetInt(result, connected);
      return S_OK;
    }
    if (member == u"OpenMailBox") {
      std::u16string name;
      if (!TextArg(args, 0, &name)) return E_INVALIDARG;
      if (!session_) return COR_E_TARGETINVOCATION;  // not connected
      std::shared_ptr<EwsMailbox> mailbox = session_->OpenMailbox(name);
      if (mailbox) SetObject(result, new MailboxObject(mailbox));
      return S_OK;
    }
    return COR_E_MISSINGMETHOD;
  }

 private:
  // Filled by Connect and needed by OpenMailBox, so both must be called on the same exchange
  // object, in that order.
  std::shared_ptr<EwsSession> session_;
};

}  // namespace

// Works because every known type lists at least one member; a type with an empty list would count
// as unknown.
bool IsAdapterType(std::u16string_view typeName) { return !MembersOf(typeName).empty(); }

bool TypeHasMember(std::u16string_view typeName, std::u16string_view member) {
  // Tested first so that the common members are not reported for a type that does not exist.
  if (!IsAdapterType(typeName)) return false;
  if (IsCommonMember(member)) return true;
  for (const std::u16string& name : MembersOf(typeName)) {
    if (name == member) return true;
  }
  return false;
}

// Only the exchange type can be created by name; mailboxes, folders and messages need existing
// data and come from member calls. The caller owns the single reference of the new object, and
// null tells Assembly::CreateInstance to report COR_E_TYPELOAD.
ManagedObject* CreateAdapterInstance(std::u16string_view typeName) {
  if (typeName == kExchangeType) return new ExchangeObject();
  return nullptr;
}

}  // namespace vq::dotnet
