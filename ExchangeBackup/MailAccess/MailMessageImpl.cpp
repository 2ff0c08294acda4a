#include "ExchangeBackup/MailAccess/MailMessageImpl.h"

#include <cstring>

#include "ExchangeBackup/ImageProc/Crc64.h"
#include "ExchangeBackup/MailAccess/CrashGuard.h"
#include "ExchangeBackup/MailAccess/MailFolderImpl.h"
#include "ExchangeBackup/MailAccess/MailLog.h"
#include "ExchangeBackup/MailAccess/MailMessageRecord.h"
#include "ExchangeBackup/MailAccess/MailRecordText.h"
#include "ExchangeBackup/MailAccess/MapiBufferImpl.h"
#include "ExchangeBackup/MailAccess/MapiMailFolder.h"
#include "ExchangeBackup/MailAccess/MapiMsgFunction.h"
#include "ExchangeBackup/MailAccess/MapiOwned.h"
#include "ExchangeBackup/MailAccess/MapiSessionFunction.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Mapi/MapiAlloc.h"
#include "Platform/Mapi/MapiSystem.h"
#include "Platform/Win32/SystemPaths.h"
#include "Platform/Win32/WideFormat.h"
#include "Platform/Win32/WideText.h"

namespace {

// Source lines of the guarded operations, as the crash line reports them.
constexpr int kLineReleaseIMessage = 39;
constexpr int kLineRegetIMessage = 64;
constexpr int kLineGatherMsgInformation = 209;
constexpr int kLineSaveData = 397;
constexpr int kLineLoadData = 422;
constexpr int kLineSaveMessage = 595;

// The result is UTC. When the conversion fails, *time keeps what it held before.
void ToSystemTime(const SPropValue& value, SYSTEMTIME* time) {
  SYSTEMTIME converted{};
  if (FileTimeToSystemTime(&value.Value.ft, &converted)) *time = converted;
}

}  // namespace

// The attachment names of the handle stay out of the record; their count is all that is written.
std::u16string MessageRecordText(const MapiMailMessage& m) {
  vq::mail::MailMessageRecord record;
  record.deliveryTime = m.deliveryTime;
  record.submitTime = m.submitTime;
  record.attachmentCount = m.attachmentCount;
  record.size = m.size;
  record.path = m.path;
  record.from = m.from;
  record.to = m.to;
  record.cc = m.cc;
  record.subject = m.subject;
  record.identity = m.identity;
  record.messageClass = m.messageClass;
  return record.ToText();
}

int FormatRecordTime(const SYSTEMTIME& time, char16_t* buffer, size_t capacity) {
  return vq::mail::FormatRecordTime(time, buffer, capacity);
}

void ParseRecordTime(const char16_t* text, SYSTEMTIME* time) { vq::mail::ParseRecordTime(VqWideView(text), time); }

bool ParseEwsTime(const char16_t* text, SYSTEMTIME* time) { return vq::mail::ParseEwsTime(VqWideView(text), time); }

// Appends nothing for a null target, a null string or another tag. A property the store could not
// deliver comes back with an error-type tag, so the comparison filters it out.
void AppendPropString(std::u16string* text, ULONG tag, const SPropValue& value) {
  if (text && value.ulPropTag == tag && value.Value.lpszW) text->append(VqWideView(value.Value.lpszW));
}

// Leaves message_ null and entryId_ empty, so the base GatherMsgInformation returns -1 for such an
// object.
MailMessageImpl::MailMessageImpl(MailFolderImpl* folder) : folder_(folder) { record_.SetImpl(this); }

// Takes over the caller's reference to openMessage: there is no AddRef here, and ReleaseIMessage
// gives it back. The entry id is copied, so the caller's bytes need not outlive the call.
MailMessageImpl::MailMessageImpl(MailFolderImpl* folder, IMessage* openMessage, uint32_t entryIdSize,
                                 const uint8_t* entryId)
    : message_(openMessage), folder_(folder) {
  record_.SetImpl(this);
  if (entryId) entryId_.assign(entryId, entryId + entryIdSize);
  MapiMailFolder* handle = folder ? folder->GetMapiMailFolder() : nullptr;
  // The trailing '\' is part of the stored path; lookups by message path cut at the last one to
  // get the folder.
  if (handle) record_.path = handle->fullPath + u"\\";
}

MailMessageImpl::~MailMessageImpl() { ReleaseIMessage(); }

MapiMailMessage* MailMessageImpl::GetMsgInfo() { return &record_; }

uint64_t MailMessageImpl::Identity() const { return record_.identity; }

void MailMessageImpl::ForgetProperties() {
  if (entryId_.empty()) return;
  // Swapped out, not cleared: the texts' memory goes too.
  std::u16string().swap(record_.from);
  std::u16string().swap(record_.to);
  std::u16string().swap(record_.cc);
  std::u16string().swap(record_.subject);
  std::u16string().swap(record_.body);
  std::u16string().swap(record_.messageClass);
  std::vector<std::u16string>().swap(record_.attachmentNames);
  propertiesForgotten_ = true;
}

bool MailMessageImpl::HoldProperties() {
  if (!propertiesForgotten_) return true;
  const bool open = message_ != nullptr;
  if (!open && RegetIMessage() != 0) return false;
  const bool read = GatherMsgInformation() == 0;
  if (!open) ReleaseIMessage();
  if (read) propertiesForgotten_ = false;
  return read;
}

int MailMessageImpl::ReleaseIMessage() {
  return vq::mail::Guarded<int>(u"MailMessageImpl::ReleaseIMessage", kLineReleaseIMessage, kMessageHandleFault,
                                [&]() -> int {
                                  if (message_) message_->Release();
                                  message_ = nullptr;
                                  return 0;
                                });
}

int MailMessageImpl::RegetIMessage() {
  return vq::mail::Guarded<int>(
      u"MailMessageImpl::RegetIMessage", kLineRegetIMessage, kMessageHandleFault, [&]() -> int {
        ReleaseIMessage();
        IUnknown* object = nullptr;
        int opened = MapiFunction::OpenEntryOfSession(entryId_, u"MailMessageImpl::RegetIMessage", &object);
        if (opened != 0) return opened;
        message_ = static_cast<IMessage*>(object);
        return 0;
      });
}

int MailMessageImpl::GatherMsgInformation() {
  const char16_t* method = u"MailMessageImpl::GatherMsgInformation";
  return vq::mail::Guarded<int>(method, kLineGatherMsgInformation, kMessageGatherFault, [&]() -> int {
    if (!message_) {
      LogWithout(method, u"m_pIMessage");
      return kMessageNotOpen;
    }
    SizedSPropTagArray(12, tags) = {
        12,
        {PR_SUBJECT_W, PR_SENT_REPRESENTING_NAME_W, PR_DISPLAY_TO_W, PR_DISPLAY_CC_W, PR_HASATTACH, PR_MESSAGE_CLASS_W,
         PR_MSG_EDITOR_FORMAT, PR_ENTRYID, PR_MESSAGE_DELIVERY_TIME, PR_CLIENT_SUBMIT_TIME, PR_MESSAGE_SIZE,
         PR_SUBJECT_PREFIX_W}};
    ULONG count = 0;
    LPSPropValue v = nullptr;
    HRESULT hr = message_->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &v);
    if (FAILED(hr) || !v || count < 12) {
      LogCallGot(method, u"GetProps", hr);
      if (v) MAPIFreeBuffer(v);
      return kMessageNoValues;
    }
    // Prefix, then subject; a subject that already begins with its prefix
    // (as the store keeps it) does not get it twice.
    std::u16string subject, whole;
    AppendPropString(&whole, PR_SUBJECT_W, v[0]);
    AppendPropString(&subject, PR_SUBJECT_PREFIX_W, v[11]);
    if (!subject.empty() && whole.compare(0, subject.size(), subject) == 0) subject.clear();
    subject += whole;
    record_.subject = subject;
    if (v[1].ulPropTag == PR_SENT_REPRESENTING_NAME_W && v[1].Value.lpszW) record_.from = VqWideView(v[1].Value.lpszW);
    if (v[2].ulPropTag == PR_DISPLAY_TO_W && v[2].Value.lpszW) record_.to = VqWideView(v[2].Value.lpszW);
    if (v[3].ulPropTag == PR_DISPLAY_CC_W && v[3].Value.lpszW) record_.cc = VqWideView(v[3].Value.lpszW);
    if (v[5].ulPropTag == PR_MESSAGE_CLASS_W && v[5].Value.lpszW) record_.messageClass = VqWideView(v[5].Value.lpszW);
    if (v[8].ulPropTag == PR_MESSAGE_DELIVERY_TIME) ToSystemTime(v[8], &record_.deliveryTime);
    if (v[9].ulPropTag == PR_CLIENT_SUBMIT_TIME) ToSystemTime(v[9], &record_.submitTime);
    if (v[10].ulPropTag == PR_MESSAGE_SIZE) record_.size = v[10].Value.ul;
    MAPIFreeBuffer(v);
    propertiesForgotten_ = false;
    uint64_t identity = vq::kCrc64Init;
    if (!entryId_.empty()) Crc64Block(entryId_.data(), static_cast<uint32_t>(entryId_.size()), &identity);
    record_.identity = identity;
    return 0;
  });
}

int MailMessageImpl::SaveData(void** buffer, uint32_t* size) {
  return vq::mail::Guarded<int>(u"MailMessageImpl::SaveData", kLineSaveData, kMessageBadArgument, [&]() -> int {
    if (!size) return kMessageBadArgument;
    return vq::mail::CopyRecordOut(MessageRecordText(record_), buffer, size);
  });
}

int MailMessageImpl::LoadData(MapiMailMessage* record, const void* text, uint32_t byteSize) {
  return vq::mail::Guarded<int>(u"MailMessageImpl::LoadData", kLineLoadData, kMessageBadArgument, [&]() -> int {
    if (!record || (!text && byteSize)) return kMessageBadArgument;
    vq::mail::MailMessageRecord read =
        vq::mail::MailMessageRecord::FromText(vq::mail::RecordText(text, text ? byteSize : 0));
    record->deliveryTime = read.deliveryTime;
    record->submitTime = read.submitTime;
    record->attachmentCount = read.attachmentCount;
    record->size = read.size;
    record->path = read.path;
    record->from = read.from;
    record->to = read.to;
    record->cc = read.cc;
    record->subject = read.subject;
    record->identity = read.identity;
    record->messageClass = read.messageClass;
    return 0;
  });
}

int MailMessageImpl::ExportToFile(const char16_t* path) { return MapiFunction::SaveIMessageToFile(message_, path); }

int MailMessageImpl::ExportToPathBuffer(char16_t* path, uint32_t capacity) {
  if (!path || capacity < 260) return kMessageBadArgument;
  return ExportToFile(path);
}

int MailMessageImpl::SaveMessage(MapiBufferImpl*& buffer) {
  return vq::mail::Guarded<int>(u"MailMessageImpl::SaveMessage", kLineSaveMessage, kMessageNotWritten, [&]() -> int {
    if (!buffer) return kMessageBadArgument;
    if (MapiFunction::SaveIMessage2ILockBytes(message_, &buffer->ByteArray()) == 0 && buffer->ByteArray()) {
      STATSTG stat{};
      if (SUCCEEDED(buffer->ByteArray()->Stat(&stat, 0))) return buffer->SetSize(stat.cbSize.QuadPart) == 0 ? 0 : -1;
    }
    // A temporary .msg file named for this object (TempMsgFiles) becomes
    // the buffer's swap file.
    buffer->ReleaseRef();
    std::u16string path = buffer->NewTempMsgPath(this);
    if (MapiFunction::SaveIMessageToFile(message_, path.c_str()) != 0) return kMessageNotWritten;
    return buffer->SetSwapFilePath(path.c_str());
  });
}

int MailMessageImpl::GatherAttachments() {
  if (!message_) return kMessageNotOpen;
  vq::com::ComPtr<IMAPITable> table;
  if (FAILED(message_->GetAttachmentTable(0, table.Out())) || !table) return kMessageNotOpen;
  ULONG rowCount = 0;
  if (FAILED(table->GetRowCount(0, &rowCount)) || rowCount == 0) return 0;
  SizedSPropTagArray(4, columns) = {4, {PR_ATTACH_NUM, PR_ATTACH_LONG_FILENAME_W, PR_ATTACH_METHOD, PR_DISPLAY_NAME_W}};
  LPSRowSet queried = nullptr;
  if (FAILED(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0)) ||
      FAILED(table->QueryRows(static_cast<LONG>(rowCount), 0, &queried)) || !queried)
    return 0;
  vq::mail::RowSetPtr rows(queried);
  record_.attachmentNames.clear();
  for (ULONG i = 0; i < rows->cRows; ++i) {
    const SRow& row = rows->aRow[i];
    if (row.cValues < 4 || row.lpProps[0].ulPropTag != PR_ATTACH_NUM || row.lpProps[2].ulPropTag != PR_ATTACH_METHOD)
      continue;
    vq::com::ComPtr<IAttach> attach;
    if (FAILED(message_->OpenAttach(row.lpProps[0].Value.ul, nullptr, MAPI_BEST_ACCESS, attach.Out())) || !attach)
      continue;
    ULONG method = row.lpProps[2].Value.ul;
    if (method <= 3) {
      if (row.lpProps[1].ulPropTag == PR_ATTACH_LONG_FILENAME_W && row.lpProps[1].Value.lpszW)
        record_.attachmentNames.emplace_back(VqWideView(row.lpProps[1].Value.lpszW));
    } else if (method == 4) {
      LPSPropValue value = nullptr;
      if (SUCCEEDED(HrGetOneProp(attach.Get(), PR_ATTACH_LONG_PATHNAME_W, &value)) && value) {
        record_.attachmentNames.emplace_back(VqWideView(value->Value.lpszW));
        MAPIFreeBuffer(value);
      }
    } else if (method == 5 || method == 6) {
      if (row.lpProps[3].ulPropTag == PR_DISPLAY_NAME_W && row.lpProps[3].Value.lpszW)
        record_.attachmentNames.emplace_back(VqWideView(row.lpProps[3].Value.lpszW));
    }
  }
  record_.attachmentCount = static_cast<uint32_t>(record_.attachmentNames.size());
  return 0;
}
