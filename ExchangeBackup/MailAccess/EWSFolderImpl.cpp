#include "ExchangeBackup/MailAccess/EWSFolderImpl.h"

#include <new>

#include "ExchangeBackup/MailAccess/EWSMailMessageImpl.h"
#include "ExchangeBackup/MailAccess/EwsFailLog.h"
#include "ExchangeBackup/MailAccess/EwsFolderListing.h"
#include "ExchangeBackup/MailAccess/EwsHandleAccess.h"
#include "ExchangeBackup/MailAccess/IMapiBuffer.h"
#include "ExchangeBackup/MailAccess/MapiMailFolder.h"
#include "ExchangeBackup/MailAccess/MapiMailMessage.h"

namespace {

constexpr char16_t kInitialize[] = u"CEWSFolderImpl::Initialize";

}  // namespace

CEWSFolderImpl::CEWSFolderImpl(MailFolderImpl* parent, IUnknown* adapterFolder, const std::u16string& name,
                               const std::u16string& parentPath, uint64_t estimatedSize,
                               const std::u16string& containerClass)
    : m_adapterFolder(adapterFolder) {
  parent_ = parent;
  // The result is not tested here: if the adapter object lacks the folder interface, m_folder
  // stays empty, and Initialize and the import from memory check for that.
  m_folder.From(adapterFolder);
  handle_ = vq::mail::SetUpEwsFolderHandle(this, handle_, name, parentPath, estimatedSize, containerClass);
  if (handle_ == nullptr) {
    WriteFailStep(u"CEWSFolderImpl::CEWSFolderImpl", 803, 0);
    return;
  }
  // The handle must exist before this call, because the listing reads the folder's class and path
  // from it.
  if (vq::mail::ListAtConstruction()) Initialize(true);
}

void CEWSFolderImpl::Initialize(bool withMessages) {
  if (handle_ == nullptr) {
    WriteFailStep(kInitialize, 922, 0);
    return;
  }
  if (!m_folder) {
    WriteFailStep(kInitialize, 923, 0);
    return;
  }
  // A folder is listed once (its messages too, also when it has no
  // sub-folders).
  if (!subFolders_.empty() || m_listed) return;
  vq::mail::EwsObjectPtr object;
  HRESULT hr = object.From(m_adapterFolder.Get());
  if (FAILED(hr)) {
    WriteFailStep(kInitialize, 927, static_cast<uint32_t>(hr));
    return;
  }
  const LONG status = object.Initialize();
  if (status != 0) {
    WriteFailStep(kInitialize, 929, static_cast<uint32_t>(status));
    return;
  }
  m_listed = true;
  const std::u16string ownClass = vq::mail::FolderContainerClass(handle_);
  const std::u16string path = vq::mail::FolderFullPath(handle_);
  for (LONGLONG i = 0, count = m_folder.FolderCount(); i < count; ++i) {
    vq::com::ComPtr<IDispatch> sub = m_folder.GetFolder(i);
    if (!sub) continue;
    vq::mail::EwsObjectPtr subObject;
    hr = subObject.From(sub.Get());
    if (FAILED(hr)) {
      WriteFailStep(kInitialize, 937, static_cast<uint32_t>(hr));
      continue;
    }
    const std::u16string name = subObject.GetAttribute(u"name");
    if (name.empty()) continue;
    std::u16string subClass = subObject.GetAttribute(u"class");
    if (subClass.empty()) subClass = ownClass;
    std::unique_ptr<MailFolderImpl> folder(new (std::nothrow) CEWSFolderImpl(this, sub.Get(), name, path, 0, subClass));
    if (folder != nullptr) vq::mail::FileFolder(&subFolders_, name, std::move(folder));
  }
  if (!withMessages) return;
  for (LONGLONG i = 0, count = m_folder.EmailCount(); i < count; ++i) {
    vq::com::ComPtr<IDispatch> message = m_folder.GetEmail(i);
    if (!message) continue;
    vq::mail::EwsObjectPtr messageObject;
    hr = messageObject.From(message.Get());
    if (FAILED(hr)) {
      WriteFailStep(kInitialize, 957, static_cast<uint32_t>(hr));
      continue;
    }
    const std::u16string name = messageObject.GetAttribute(u"name");
    if (name.empty()) continue;
    MailMessageImpl* made = new (std::nothrow) CEWSMailMessageImpl(message.Get(), this);
    if (made == nullptr) continue;
    vq::mail::SetRecordIdentity(made->GetMsgInfo(), vq::mail::EwsIdentity(name));
    FileListed(std::unique_ptr<MailMessageImpl>(made), vq::mail::EwsIdentity(name));
  }
}

MailMessageImpl* CEWSFolderImpl::ImportMessageFromFile(const char16_t* path, MapiMailMessage* record) {
  IMapiBuffer buffer;
  // The null test comes first, so LoadFromFile is not reached without a path. Both failures share
  // one log line and give null.
  if (path == nullptr || buffer.LoadFromFile(path) != 0) {
    WriteFailStep(u"CEWSFolderImpl::ImportMessageFromFile", 830, 0);
    return nullptr;
  }
  return ImportMessageFromMemory(&buffer, record);
}

MailMessageImpl* CEWSFolderImpl::ImportMessageFromMemory(IMapiBuffer* buffer, MapiMailMessage* record) {
  constexpr char16_t kMethod[] = u"CEWSFolderImpl::ImportMessageFromMemory";
  if (buffer == nullptr) {
    WriteFailStep(kMethod, 842, 0);
    return nullptr;
  }
  if (handle_ == nullptr || !m_folder) {
    WriteFailStep(kMethod, 843, 0);
    return nullptr;
  }
  SAFEARRAY* bytes = vq::mail::BufferToArray(buffer, kMethod, 848, 856);
  if (bytes == nullptr) return nullptr;
  std::u16string messageClass = FolderClassToMessageClass(vq::mail::FolderContainerClass(handle_));
  if (record != nullptr && !vq::mail::RecordMessageClass(record).empty()) {
    messageClass = vq::mail::RecordMessageClass(record);
  }
  MailMessageImpl* made = nullptr;
  try {
    vq::com::ComPtr<IDispatch> message = m_folder.CreateEmail(messageClass, bytes);
    vq::mail::EwsObjectPtr object;
    HRESULT hr = S_OK;
    if (!message) {
      WriteFailStep(kMethod, 865, 0);
    } else if (FAILED(hr = object.From(message.Get()))) {
      WriteFailStep(kMethod, 869, static_cast<uint32_t>(hr));
    } else {
      const std::u16string name = object.GetAttribute(u"name");
      if (!name.empty()) made = new (std::nothrow) CEWSMailMessageImpl(message.Get(), this);
      if (made != nullptr) {
        vq::mail::SetRecordIdentity(made->GetMsgInfo(), vq::mail::EwsIdentity(name));
        FileListed(std::unique_ptr<MailMessageImpl>(made), vq::mail::EwsIdentity(name));
      }
    }
  } catch (const vq::com::ComError& error) {
    WriteFailStep(kMethod, 870, static_cast<uint32_t>(error.Error()));
  }
  SafeArrayDestroy(bytes);
  return made;
}

MailFolderImpl* CEWSFolderImpl::CreateFolder(const char16_t* name, const char16_t* comment,
                                             MapiMailFolder* templateFolder) {
  constexpr char16_t kMethod[] = u"CEWSFolderImpl::CreateFolder";
  if (handle_ == nullptr || name == nullptr) {
    WriteFailStep(kMethod, 894, 0);
    return nullptr;
  }
  try {
    if (auto* existing = dynamic_cast<CEWSFolderImpl*>(GetSubFolder(name))) {
      existing->Initialize(true);
      return existing;
    }
    std::u16string containerClass = vq::mail::FolderContainerClass(handle_);
    if (templateFolder != nullptr && !vq::mail::FolderContainerClass(templateFolder).empty()) {
      containerClass = vq::mail::FolderContainerClass(templateFolder);
    }
    vq::com::ComPtr<IDispatch> created;
    if (m_folder) created = m_folder.Createfolder(name, containerClass);
    if (!created) {
      WriteFailStep(kMethod, 903, 0);
      return nullptr;
    }
    std::unique_ptr<CEWSFolderImpl> folder(new (std::nothrow) CEWSFolderImpl(
        nullptr, created.Get(), name, vq::mail::FolderFullPath(handle_), 0, containerClass));
    if (folder == nullptr) {
      WriteFailStep(kMethod, 905, 0);
      return nullptr;
    }
    folder->Initialize(true);
    return vq::mail::FileFolder(&subFolders_, name, std::move(folder));
  } catch (const vq::com::ComError& error) {
    WriteFailStep(kMethod, 906, static_cast<uint32_t>(error.Error()));
    return nullptr;
  }
}
