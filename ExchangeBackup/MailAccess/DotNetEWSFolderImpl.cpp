#include "ExchangeBackup/MailAccess/DotNetEWSFolderImpl.h"

#include <new>

#include "ExchangeBackup/MailAccess/DotNetEWSMailMessageImpl.h"
#include "ExchangeBackup/MailAccess/EwsFailLog.h"
#include "ExchangeBackup/MailAccess/EwsFolderListing.h"
#include "ExchangeBackup/MailAccess/EwsHandleAccess.h"
#include "ExchangeBackup/MailAccess/IMapiBuffer.h"
#include "ExchangeBackup/MailAccess/MapiMailFolder.h"
#include "ExchangeBackup/MailAccess/MapiMailMessage.h"

namespace {

constexpr char16_t kInitialize[] = u"CDotNetEWSFolderImpl::Initialize";

}  // namespace

// The object owns the proxy from the member initializer on, even when no handle can be set up, so
// the caller must release its own pointer as soon as construction has succeeded.
CDotNetEWSFolderImpl::CDotNetEWSFolderImpl(MailFolderImpl* parent, CDotNetEWSFolder* proxy, const std::u16string& name,
                                           const std::u16string& parentPath, uint64_t estimatedSize,
                                           const std::u16string& containerClass)
    : m_proxy(proxy) {
  parent_ = parent;
  handle_ = vq::mail::SetUpEwsFolderHandle(this, handle_, name, parentPath, estimatedSize, containerClass);
  if (handle_ == nullptr) {
    WriteFailStep(u"CDotNetEWSFolderImpl::CDotNetEWSFolderImpl", 990, 0);
    return;
  }
  // With listing at construction switched on this recurses: Initialize constructs the child
  // folders, whose constructors list their own children, so the whole tree below is read before
  // the outermost constructor returns.
  if (vq::mail::ListAtConstruction()) Initialize(true);
}

void CDotNetEWSFolderImpl::Initialize(bool withMessages) {
  if (handle_ == nullptr) {
    WriteFailStep(kInitialize, 1159, 0);
    return;
  }
  if (!m_proxy) {
    WriteFailStep(kInitialize, 1160, 0);
    return;
  }
  if (!subFolders_.empty() || m_listed) return;
  const int status = m_proxy->Initialize();
  if (status != 0) {
    WriteFailStep(kInitialize, 1163, static_cast<uint32_t>(status));
    return;
  }
  m_listed = true;
  // A call the adapter fails leaves the listing incomplete: the folder is
  // reported as such rather than stored with less in it.
  bool failed = false;
  const std::u16string ownClass = vq::mail::FolderContainerClass(handle_);
  const std::u16string path = vq::mail::FolderFullPath(handle_);
  for (int32_t i = 0, count = m_proxy->FolderCount(); i < count; ++i) {
    std::unique_ptr<CDotNetEWSFolder> sub(m_proxy->GetFolder(i));
    if (!sub) continue;
    const std::u16string name = sub->GetAttribute(u"name");
    std::u16string subClass = name.empty() ? u"" : sub->GetAttribute(u"class");
    failed = failed || sub->CallFailed();
    if (name.empty()) continue;
    if (subClass.empty()) subClass = ownClass;
    std::unique_ptr<MailFolderImpl> folder(new (std::nothrow)
                                               CDotNetEWSFolderImpl(this, sub.get(), name, path, 0, subClass));
    if (folder == nullptr) continue;
    sub.release();
    vq::mail::FileFolder(&subFolders_, name, std::move(folder));
  }
  if (withMessages) {
    for (int32_t i = 0, count = m_proxy->EmailCount(); i < count; ++i) {
      std::unique_ptr<CDotNetEWSMail> message(m_proxy->GetEmail(i));
      if (!message) continue;
      const std::u16string name = message->GetAttribute(u"name");
      if (name.empty()) {
        failed = failed || message->CallFailed();
        continue;
      }
      auto* made = new (std::nothrow) CDotNetEWSMailMessageImpl(this, message.get());
      if (made == nullptr) continue;
      message.release();
      failed = failed || made->ListingFailed();
      vq::mail::SetRecordIdentity(made->GetMsgInfo(), vq::mail::EwsIdentity(name));
      FileListed(std::unique_ptr<MailMessageImpl>(made), vq::mail::EwsIdentity(name));
    }
  }
  if (failed || m_proxy->CallFailed()) {
    WriteFailStep(kInitialize, 1170, static_cast<uint32_t>(-1));
    MarkIncomplete();
  }
}

MailMessageImpl* CDotNetEWSFolderImpl::ImportMessageFromFile(const char16_t* path, MapiMailMessage* record) {
  IMapiBuffer buffer;
  if (path == nullptr || buffer.LoadFromFile(path) != 0) {
    WriteFailStep(u"CDotNetEWSFolderImpl::ImportMessageFromFile", 1018, 0);
    return nullptr;
  }
  return ImportMessageFromMemory(&buffer, record);
}

MailMessageImpl* CDotNetEWSFolderImpl::ImportMessageFromMemory(IMapiBuffer* buffer, MapiMailMessage* record) {
  static const int kLines[4] = {1030, 1031, 1036, 1044};
  // A folder's class is no message class: it is mapped as the COM kind maps
  // it.
  std::u16string messageClass = FolderClassToMessageClass(handle_ ? vq::mail::FolderContainerClass(handle_) : u"");
  // The class in the record wins over the one derived from the folder. Without a handle the
  // derived class starts from an empty string, and Import then refuses the call anyway.
  if (record != nullptr && !vq::mail::RecordMessageClass(record).empty()) {
    messageClass = vq::mail::RecordMessageClass(record);
  }
  MailMessageImpl* made = Import(buffer, messageClass, false, kLines);
  if (made == nullptr) WriteFailStep(u"CDotNetEWSFolderImpl::ImportMessageFromMemory", 1055, 0);
  return made;
}

MailMessageImpl* CDotNetEWSFolderImpl::ImportMail(IMapiBuffer* buffer, int kind) {
  static const int kLines[4] = {1077, 1078, 1083, 1091};
  MailMessageImpl* made = nullptr;
  // Kind 2 hands over message bytes and kind 4 a property stream. Another kind, say 3, makes no
  // call, is logged with 3 as its code and returns null.
  if (kind == 2 || kind == 4) {
    made = Import(buffer, FolderClassToMessageClass(handle_ ? vq::mail::FolderContainerClass(handle_) : u""), kind == 4,
                  kLines);
  }
  if (made == nullptr) WriteFailStep(u"CDotNetEWSFolderImpl::ImportMail", 1105, static_cast<uint32_t>(kind));
  return made;
}

// lines: no buffer, no handle or proxy, array not made, array not reached.
MailMessageImpl* CDotNetEWSFolderImpl::Import(IMapiBuffer* buffer, const std::u16string& messageClass,
                                              bool fromPropertyStream, const int lines[4]) {
  constexpr char16_t kMethod[] = u"CDotNetEWSFolderImpl::ImportMail";
  if (buffer == nullptr) {
    WriteFailStep(kMethod, lines[0], 0);
    return nullptr;
  }
  if (handle_ == nullptr || !m_proxy) {
    WriteFailStep(kMethod, lines[1], 0);
    return nullptr;
  }
  SAFEARRAY* array = vq::mail::BufferToArray(buffer, kMethod, lines[2], lines[3]);
  if (array == nullptr) return nullptr;
  vq::com::ComVariant bytes = vq::com::ComVariant::Array(VT_UI1, array);
  std::unique_ptr<CDotNetEWSMail> message(fromPropertyStream ? m_proxy->CreateEmailFromPropSTM(messageClass, bytes)
                                                             : m_proxy->CreateEmail(messageClass, bytes));
  if (!message) return nullptr;
  const std::u16string name = message->GetAttribute(u"name");
  if (name.empty()) return nullptr;
  MailMessageImpl* made = new (std::nothrow) CDotNetEWSMailMessageImpl(this, message.get());
  if (made == nullptr) return nullptr;
  message.release();
  vq::mail::SetRecordIdentity(made->GetMsgInfo(), vq::mail::EwsIdentity(name));
  return FileListed(std::unique_ptr<MailMessageImpl>(made), vq::mail::EwsIdentity(name));
}

MailFolderImpl* CDotNetEWSFolderImpl::CreateFolder(const char16_t* name, const char16_t* comment,
                                                   MapiMailFolder* templateFolder) {
  constexpr char16_t kMethod[] = u"CDotNetEWSFolderImpl::CreateFolder";
  if (handle_ == nullptr || name == nullptr) {
    WriteFailStep(kMethod, 1131, 0);
    return nullptr;
  }
  if (auto* existing = dynamic_cast<CDotNetEWSFolderImpl*>(GetSubFolder(name))) {
    existing->Initialize(true);
    return existing;
  }
  std::u16string containerClass = vq::mail::FolderContainerClass(handle_);
  if (templateFolder != nullptr && !vq::mail::FolderContainerClass(templateFolder).empty()) {
    containerClass = vq::mail::FolderContainerClass(templateFolder);
  }
  std::unique_ptr<CDotNetEWSFolder> created(m_proxy ? m_proxy->Createfolder(name, containerClass) : nullptr);
  if (!created) {
    WriteFailStep(kMethod, 1140, 0);
    return nullptr;
  }
  std::unique_ptr<CDotNetEWSFolderImpl> folder(new (std::nothrow) CDotNetEWSFolderImpl(
      nullptr, created.get(), name, vq::mail::FolderFullPath(handle_), 0, containerClass));
  if (folder == nullptr) {
    WriteFailStep(kMethod, 1142, 0);
    return nullptr;
  }
  created.release();
  folder->Initialize(true);
  return vq::mail::FileFolder(&subFolders_, name, std::move(folder));
}
