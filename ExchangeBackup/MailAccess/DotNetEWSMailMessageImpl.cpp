#include "ExchangeBackup/MailAccess/DotNetEWSMailMessageImpl.h"

#include "ExchangeBackup/MailAccess/EwsContent.h"
#include "ExchangeBackup/MailAccess/EwsFailLog.h"
#include "ExchangeBackup/MailAccess/EwsHandleAccess.h"
#include "ExchangeBackup/MailAccess/MailFolderImpl.h"
#include "ExchangeBackup/MailAccess/MapiMailFolder.h"

namespace {

// The byte array a content VARIANT holds, or null.
SAFEARRAY* BytesOf(const VARIANT& content) { return content.vt == (VT_ARRAY | VT_UI1) ? content.parray : nullptr; }

}  // namespace

CDotNetEWSMailMessageImpl::CDotNetEWSMailMessageImpl(MailFolderImpl* folder, CDotNetEWSMail* proxy)
    : MailMessageImpl(folder), m_proxy(proxy) {
  const std::u16string folderPath = folder ? vq::mail::FolderFullPath(folder->GetMapiMailFolder()) : u"";
  if (!m_proxy) {
    vq::mail::SetRecordPath(&record_, folderPath);
    return;
  }
  // The managed message is started before its attributes are read. Its answer is not needed here:
  // a call that fails is remembered by the proxy and shows up in ListingFailed.
  m_proxy->Initialize();
  vq::mail::FillEwsRecord(&record_, folderPath, [&](const char16_t* name) { return m_proxy->GetAttribute(name); });
}

int CDotNetEWSMailMessageImpl::SaveMessage(MapiBufferImpl*& buffer) {
  if (!m_proxy) {
    WriteFailStep(u"CDotNetEWSMailMessageImpl::SaveMessage", 856, static_cast<uint32_t>(vq::mail::kContentNoSource));
    return vq::mail::kContentNoSource;
  }
  vq::com::ComVariant content = m_proxy->GetContent();
  if (BytesOf(content) == nullptr) {
    WriteFailStep(u"CDotNetEWSMailMessageImpl::SaveMessage", 858, static_cast<uint32_t>(vq::mail::kContentMissing));
    return vq::mail::kContentMissing;
  }
  const int result =
      vq::mail::WriteContentToBuffer(u"CDotNetEWSMailMessageImpl::SaveMessage", 873, BytesOf(content), buffer);
  m_proxy->UnInitialize();
  content.Clear();
  return result;
}

int CDotNetEWSMailMessageImpl::ExportToFile(const char16_t* path) {
  if (!m_proxy) {
    WriteFailStep(u"CDotNetEWSMailMessageImpl::ExportToFile", 816, static_cast<uint32_t>(vq::mail::kContentNoSource));
    return vq::mail::kContentNoSource;
  }
  vq::com::ComVariant content = m_proxy->GetContent();
  if (BytesOf(content) == nullptr) {
    WriteFailStep(u"CDotNetEWSMailMessageImpl::ExportToFile", 818, static_cast<uint32_t>(vq::mail::kContentMissing));
    return vq::mail::kContentMissing;
  }
  return vq::mail::WriteContentToFile(u"CDotNetEWSMailMessageImpl::ExportToFile", 827, 839, BytesOf(content), path);
}

int CDotNetEWSMailMessageImpl::ExportToPathBuffer(char16_t* path, uint32_t capacity) {
  if (path == nullptr) return vq::mail::kContentMissing;
  return ExportToFile(path);
}
