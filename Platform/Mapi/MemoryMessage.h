// Messages and attachments held in memory: properties, recipients,
// attachments (by value or an embedded message) and the named-property map
// they share with their store.
#pragma once

#include "Platform/Com/ComObject.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Mapi/MapiInterfaces.h"
#include "Platform/Mapi/NamedPropertyMap.h"
#include "Platform/Mapi/PropertyBag.h"

#include <map>
#include <memory>
#include <vector>

namespace vq::mapi {

// IMAPIProp over a PropertyBag; Interface is IAttach or IMessage.
template <class Interface>
class PropObjectT : public vq::com::ComObject<Interface> {
 public:
  explicit PropObjectT(std::shared_ptr<NamedPropertyMap> names);

  PropertyBag& Props() { return props_; }
  const PropertyBag& Props() const { return props_; }
  const std::shared_ptr<NamedPropertyMap>& Names() const { return names_; }

  HRESULT GetLastError(HRESULT result, ULONG flags, LPMAPIERROR* error) override;
  HRESULT SaveChanges(ULONG flags) override;
  HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) override;
  HRESULT GetPropList(ULONG flags, LPSPropTagArray* tags) override;
  HRESULT OpenProperty(ULONG tag, LPCIID iid, ULONG interfaceOptions, ULONG flags, IUnknown** object) override;
  HRESULT SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override;
  HRESULT DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) override;
  HRESULT CopyTo(ULONG excludeIidCount, LPCIID excludeIids, LPSPropTagArray exclude, ULONG_PTR uiParam,
                 LPMAPIPROGRESS progress, LPCIID iid, void* dest, ULONG flags, LPSPropProblemArray* problems) override;
  HRESULT CopyProps(LPSPropTagArray include, ULONG_PTR uiParam, LPMAPIPROGRESS progress, LPCIID iid, void* dest,
                    ULONG flags, LPSPropProblemArray* problems) override;
  HRESULT GetNamesFromIDs(LPSPropTagArray* tags, LPGUID propSet, ULONG flags, ULONG* count,
                          LPMAPINAMEID** names) override;
  HRESULT GetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags) override;

 protected:
  // Called by SaveChanges; the memory objects keep every change at once.
  virtual HRESULT OnSaveChanges(ULONG flags) { return S_OK; }

 private:
  PropertyBag props_;
  std::shared_ptr<NamedPropertyMap> names_;
};

class MemoryMessage;

class MemoryAttach : public PropObjectT<IAttach> {
 public:
  explicit MemoryAttach(std::shared_ptr<NamedPropertyMap> names) : PropObjectT(std::move(names)) {}

  // PR_ATTACH_DATA_OBJ as IID_IMessage opens the embedded message (MAPI_CREATE
  // makes it); other properties are not offered as objects.
  HRESULT OpenProperty(ULONG tag, LPCIID iid, ULONG interfaceOptions, ULONG flags, IUnknown** object) override;
  // The embedded message, or null.
  MemoryMessage* Embedded() const;

 protected:
  void* FindInterface(REFIID iid) override {
    return (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMAPIProp) || IsEqualIID(iid, IID_IAttachment))
               ? static_cast<IUnknown*>(this)
               : nullptr;
  }

 private:
  vq::com::ComPtr<IMessage> embedded_;
};

class MemoryMessage : public PropObjectT<IMessage> {
 public:
  explicit MemoryMessage(std::shared_ptr<NamedPropertyMap> names = std::make_shared<NamedPropertyMap>())
      : PropObjectT(std::move(names)) {}

  HRESULT CopyTo(ULONG excludeIidCount, LPCIID excludeIids, LPSPropTagArray exclude, ULONG_PTR uiParam,
                 LPMAPIPROGRESS progress, LPCIID iid, void* dest, ULONG flags, LPSPropProblemArray* problems) override;
  HRESULT GetAttachmentTable(ULONG flags, LPMAPITABLE* table) override;
  HRESULT OpenAttach(ULONG attachNum, LPCIID iid, ULONG flags, LPATTACH* attach) override;
  HRESULT CreateAttach(LPCIID iid, ULONG flags, ULONG* attachNum, LPATTACH* attach) override;
  HRESULT DeleteAttach(ULONG attachNum, ULONG_PTR uiParam, LPMAPIPROGRESS progress, ULONG flags) override;
  HRESULT GetRecipientTable(ULONG flags, LPMAPITABLE* table) override;
  HRESULT ModifyRecipients(ULONG flags, LPADRLIST recipients) override;
  HRESULT SubmitMessage(ULONG flags) override;
  HRESULT SetReadFlag(ULONG flags) override;

  // Direct access for the store that loads and writes the message.
  std::vector<PropertyBag>& Recipients() { return recipients_; }
  const std::map<ULONG, vq::com::ComPtr<MemoryAttach>>& Attachments() const { return attachments_; }
  // Appends a recipient under the next PR_ROWID.
  void AddRecipient(PropertyBag row);
  // Adds an attachment under the next free number (set as PR_ATTACH_NUM).
  MemoryAttach* AddAttachment();
  ULONG NextRecipientRowId() const { return nextRowId_; }
  ULONG NextAttachNum() const { return nextAttachNum_; }

 protected:
  void* FindInterface(REFIID iid) override {
    return (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMAPIProp) || IsEqualIID(iid, IID_IMessage))
               ? static_cast<IUnknown*>(this)
               : nullptr;
  }

 private:
  std::vector<PropertyBag> recipients_;
  std::map<ULONG, vq::com::ComPtr<MemoryAttach>> attachments_;
  ULONG nextRowId_ = 0;
  ULONG nextAttachNum_ = 0;
};

// Copies the properties of src into dst, except the ids in exclude (or only
// those of include when it is given), translating named properties between
// the two objects' maps.
HRESULT CopyProperties(IMAPIProp* src, IMAPIProp* dst, const SPropTagArray* exclude, const SPropTagArray* include);

// Copies a whole message: properties as CopyProperties, the recipients
// (unless PR_MESSAGE_RECIPIENTS is excluded) and the attachments with
// their embedded messages (unless PR_MESSAGE_ATTACHMENTS is excluded).
HRESULT CopyMessage(IMessage* src, IMessage* dst, const SPropTagArray* exclude);

}  // namespace vq::mapi
