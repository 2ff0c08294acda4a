#include "ExchangeBackup/MailAccess/EWSMailMessageImpl.h"

#include "ExchangeBackup/MailAccess/EwsContent.h"
#include "ExchangeBackup/MailAccess/EwsFailLog.h"
#include "ExchangeBackup/MailAccess/EwsHandleAccess.h"
#include "ExchangeBackup/MailAccess/MailFolderImpl.h"
#include "ExchangeBackup/MailAccess/MapiMailFolder.h"

namespace {

// The adapter's content; null (with the error logged) when it has none or
// raised.
SAFEARRAY* ContentOf(IUnknown* message, const char16_t* method, int line) {
  vq::mail::EwsMessagePtr view;
  // A message without the content interface gives null with no log line of its own; the callers
  // log -2 for it.
  if (FAILED(view.From(message))) return nullptr;
  try {
    return view.GetContent();
  } catch (const vq::com::ComError& error) {
    WriteFailStep(method, line, static_cast<uint32_t>(error.Error()));
    return nullptr;
  }
}

}  // namespace

CEWSMailMessageImpl::CEWSMailMessageImpl(IUnknown* adapterMessage, MailFolderImpl* folder)
    : MailMessageImpl(folder), m_adapterMessage(adapterMessage) {
  // A message made without a folder gets an empty folder path.
  const std::u16string folderPath = folder ? vq::mail::FolderFullPath(folder->GetMapiMailFolder()) : u"";
  vq::mail::EwsObjectPtr object;
  const HRESULT hr = object.From(adapterMessage);
  if (FAILED(hr)) {
    WriteFailStep(u"CEWSMailMessageImpl::CEWSMailMessageImpl", 673, static_cast<uint32_t>(hr));
    // The attributes cannot be read, but the record still gets its folder path.
    vq::mail::SetRecordPath(&record_, folderPath);
    return;
  }
  // The adapter object is initialized before its attributes are read. A failed call here, or in
  // the attribute reads below, raises ComError out of the constructor.
  object.Initialize();
  vq::mail::FillEwsRecord(&record_, folderPath, [&](const char16_t* name) { return object.GetAttribute(name); });
}

int CEWSMailMessageImpl::SaveMessage(MapiBufferImpl*& buffer) {
  if (!m_adapterMessage) {
    WriteFailStep(u"CEWSMailMessageImpl::SaveMessage", 743, static_cast<uint32_t>(vq::mail::kContentNoSource));
    return vq::mail::kContentNoSource;
  }
  SAFEARRAY* content = ContentOf(m_adapterMessage.Get(), u"CEWSMailMessageImpl::SaveMessage", 744);
  if (content == nullptr) {
    WriteFailStep(u"CEWSMailMessageImpl::SaveMessage", 745, static_cast<uint32_t>(vq::mail::kContentMissing));
    return vq::mail::kContentMissing;
  }
  const int result = vq::mail::WriteContentToBuffer(u"CEWSMailMessageImpl::SaveMessage", 757, content, buffer);
  SafeArrayDestroy(content);
  vq::mail::EwsObjectPtr object;
  const HRESULT hr = object.From(m_adapterMessage.Get());
  if (FAILED(hr)) {
    WriteFailStep(u"CEWSMailMessageImpl::SaveMessage", 763, static_cast<uint32_t>(hr));
    return vq::mail::kContentMissing;
  }
  try {
    object.UnInitialize();
  } catch (const vq::com::ComError& error) {
    WriteFailStep(u"CEWSMailMessageImpl::SaveMessage", 765, static_cast<uint32_t>(error.Error()));
  }
  return result;
}

int CEWSMailMessageImpl::ExportToFile(const char16_t* path) {
  if (!m_adapterMessage) {
    WriteFailStep(u"CEWSMailMessageImpl::ExportToFile", 704, static_cast<uint32_t>(vq::mail::kContentNoSource));
    return vq::mail::kContentNoSource;
  }
  SAFEARRAY* content = ContentOf(m_adapterMessage.Get(), u"CEWSMailMessageImpl::ExportToFile", 705);
  if (content == nullptr) {
    WriteFailStep(u"CEWSMailMessageImpl::ExportToFile", 706, static_cast<uint32_t>(vq::mail::kContentMissing));
    return vq::mail::kContentMissing;
  }
  const int result = vq::mail::WriteContentToFile(u"CEWSMailMessageImpl::ExportToFile", 715, 726, content, path);
  SafeArrayDestroy(content);
  return result;
}

int CEWSMailMessageImpl::ExportToPathBuffer(char16_t* path, uint32_t capacity) {
  if (path == nullptr) return vq::mail::kContentMissing;
  return ExportToFile(path);
}
