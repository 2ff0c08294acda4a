#include "ExchangeBackup/MailAccess/EWSMailBoxImpl.h"

#include <new>

#include "ExchangeBackup/MailAccess/EWSFolderImpl.h"
#include "ExchangeBackup/MailAccess/EwsFailLog.h"
#include "ExchangeBackup/MailAccess/EwsFolderListing.h"
#include "ExchangeBackup/MailAccess/EwsHandleAccess.h"
#include "ExchangeBackup/MailAccess/MapiMailFolder.h"

namespace {

constexpr char16_t kInitialize[] = u"CEWSMailBoxImpl::Initialize";

}  // namespace

CEWSMailBoxImpl::CEWSMailBoxImpl(IUnknown* adapterMailbox, const std::u16string& name)
    : MailBoxImpl(name), m_adapterMailbox(adapterMailbox) {
  Initialize();
}

void CEWSMailBoxImpl::Initialize() {
  if (facade_ == nullptr) {
    WriteFailStep(kInitialize, 403, 0);
    return;
  }
  if (!m_adapterMailbox) {
    WriteFailStep(kInitialize, 404, 0);
    return;
  }
  vq::mail::EwsObjectPtr object;
  HRESULT hr = object.From(m_adapterMailbox.Get());
  if (FAILED(hr)) {
    WriteFailStep(kInitialize, 407, static_cast<uint32_t>(hr));
    return;
  }
  const LONG status = object.Initialize();
  if (status != 0) {
    WriteFailStep(kInitialize, 409, static_cast<uint32_t>(status));
    return;
  }
  vq::mail::EwsFolderPtr folders;
  hr = folders.From(m_adapterMailbox.Get());
  if (FAILED(hr)) {
    WriteFailStep(kInitialize, 413, static_cast<uint32_t>(hr));
    return;
  }
  for (LONGLONG i = 0, count = folders.FolderCount(); i < count; ++i) {
    vq::com::ComPtr<IDispatch> folder = folders.GetFolder(i);
    if (!folder) continue;
    vq::mail::EwsObjectPtr folderObject;
    hr = folderObject.From(folder.Get());
    if (FAILED(hr)) {
      WriteFailStep(kInitialize, 420, static_cast<uint32_t>(hr));
      break;
    }
    const std::u16string folderName = folderObject.GetAttribute(u"name");
    if (folderName.empty()) continue;
    const std::u16string containerClass = folderObject.GetAttribute(u"class");
    std::unique_ptr<MailFolderImpl> made(
        new (std::nothrow) CEWSFolderImpl(nullptr, folder.Get(), folderName, Name(), 0, containerClass));
    if (made != nullptr) vq::mail::FileFolder(&topFolders_, folderName, std::move(made));
  }
}

MailFolderImpl* CEWSMailBoxImpl::CreateFolder(const char16_t* name, const char16_t* comment,
                                              MapiMailFolder* templateFolder) {
  constexpr char16_t kMethod[] = u"CEWSMailBoxImpl::CreateFolder";
  if (name == nullptr) return nullptr;
  try {
    if (auto* existing = dynamic_cast<CEWSFolderImpl*>(GetSubFolder(name))) {
      existing->Initialize(true);
      return existing;
    }
    vq::mail::EwsFolderPtr folders;
    if (!m_adapterMailbox) {
      WriteFailStep(kMethod, 377, 0);
      return nullptr;
    }
    const HRESULT hr = folders.From(m_adapterMailbox.Get());
    if (FAILED(hr)) {
      WriteFailStep(kMethod, 380, static_cast<uint32_t>(hr));
      return nullptr;
    }
    const std::u16string containerClass = templateFolder ? vq::mail::FolderContainerClass(templateFolder) : u"";
    vq::com::ComPtr<IDispatch> created = folders.Createfolder(name, containerClass);
    if (!created) {
      WriteFailStep(kMethod, 383, 0);
      return nullptr;
    }
    std::unique_ptr<CEWSFolderImpl> folder(new (std::nothrow)
                                               CEWSFolderImpl(nullptr, created.Get(), name, Name(), 0, u""));
    if (folder == nullptr) {
      WriteFailStep(kMethod, 385, 0);
      return nullptr;
    }
    folder->Initialize(true);
    return vq::mail::FileFolder(&topFolders_, name, std::move(folder));
  } catch (const vq::com::ComError& error) {
    WriteFailStep(kMethod, 386, static_cast<uint32_t>(error.Error()));
    return nullptr;
  }
}
