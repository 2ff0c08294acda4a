#include "ExchangeBackup/MailAccess/DotNetEWSMailBoxImpl.h"

#include <memory>
#include <new>

#include "ExchangeBackup/MailAccess/DotNetEWSFolderImpl.h"
#include "ExchangeBackup/MailAccess/EwsFailLog.h"
#include "ExchangeBackup/MailAccess/EwsFolderListing.h"
#include "ExchangeBackup/MailAccess/EwsHandleAccess.h"
#include "ExchangeBackup/MailAccess/MapiMailFolder.h"

CDotNetEWSMailBoxImpl::CDotNetEWSMailBoxImpl(CDotNetEWSMailBox* proxy, const std::u16string& name)
    : MailBoxImpl(name), m_proxy(proxy) {
  Initialize();
}

void CDotNetEWSMailBoxImpl::Initialize() {
  constexpr char16_t kMethod[] = u"CDotNetEWSMailBoxImpl::Initialize";
  if (facade_ == nullptr) {
    WriteFailStep(kMethod, 479, 0);
    return;
  }
  if (m_proxy == nullptr) {
    WriteFailStep(kMethod, 480, 0);
    return;
  }
  const int status = m_proxy->Initialize();
  if (status != 0) {
    WriteFailStep(kMethod, 482, static_cast<uint32_t>(status));
    return;
  }
  for (int32_t i = 0, count = m_proxy->FolderCount(); i < count; ++i) {
    std::unique_ptr<CDotNetEWSFolder> folder(m_proxy->GetFolder(i));
    if (!folder) continue;
    const std::u16string folderName = folder->GetAttribute(u"name");
    const std::u16string containerClass = folderName.empty() ? u"" : folder->GetAttribute(u"class");
    m_listingFailed = m_listingFailed || folder->CallFailed();
    if (folderName.empty()) continue;
    std::unique_ptr<MailFolderImpl> made(
        new (std::nothrow) CDotNetEWSFolderImpl(nullptr, folder.get(), folderName, Name(), 0, containerClass));
    if (made == nullptr) continue;
    folder.release();
    vq::mail::FileFolder(&topFolders_, folderName, std::move(made));
  }
  m_listingFailed = m_listingFailed || m_proxy->CallFailed();
  if (m_listingFailed) WriteFailStep(kMethod, 490, static_cast<uint32_t>(-1));
}

MailFolderImpl* CDotNetEWSMailBoxImpl::CreateFolder(const char16_t* name, const char16_t* comment,
                                                    MapiMailFolder* templateFolder) {
  constexpr char16_t kMethod[] = u"CDotNetEWSMailBoxImpl::CreateFolder";
  if (name == nullptr) return nullptr;
  if (auto* existing = dynamic_cast<CDotNetEWSFolderImpl*>(GetSubFolder(name))) {
    existing->Initialize(true);
    return existing;
  }
  if (m_proxy == nullptr) {
    WriteFailStep(kMethod, 455, 0);
    return nullptr;
  }
  const std::u16string containerClass = templateFolder ? vq::mail::FolderContainerClass(templateFolder) : u"";
  std::unique_ptr<CDotNetEWSFolder> created(m_proxy->Createfolder(name, containerClass));
  if (!created) {
    WriteFailStep(kMethod, 459, 0);
    return nullptr;
  }
  std::unique_ptr<CDotNetEWSFolderImpl> folder(new (std::nothrow)
                                                   CDotNetEWSFolderImpl(nullptr, created.get(), name, Name(), 0, u""));
  if (folder == nullptr) {
    WriteFailStep(kMethod, 461, 0);
    return nullptr;
  }
  created.release();
  folder->Initialize(true);
  return vq::mail::FileFolder(&topFolders_, name, std::move(folder));
}
