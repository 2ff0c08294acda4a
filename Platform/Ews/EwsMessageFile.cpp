#include "Platform/Ews/EwsMessageFile.h"

#include "Platform/Com/ComPtr.h"
#include "Platform/Ews/EwsService.h"
#include "Platform/Mapi/LabMailStore.h"
#include "Platform/Mapi/MapiAlloc.h"
#include "Platform/Storage/MessageOnStorage.h"
#include "Platform/Storage/StorageApi.h"

namespace vq::ews {
namespace {

using vq::com::ComPtr;

constexpr DWORD kCreateOnBytes = STGM_SIMPLE | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;

// What a .msg file leaves out.
SizedSPropTagArray(7, kExcluded) = {7,
                                    {PR_ACCESS, PR_BODY_W, PR_RTF_SYNC_BODY_COUNT, PR_RTF_SYNC_BODY_CRC,
                                     PR_RTF_SYNC_BODY_TAG_W, PR_RTF_SYNC_PREFIX_COUNT, PR_RTF_SYNC_TRAILING_COUNT}};
// The same but the plain body, for a message without an RTF body to rebuild
// it from.
SizedSPropTagArray(6, kExcludedKeepBody) = {
    6,
    {PR_ACCESS, PR_RTF_SYNC_BODY_COUNT, PR_RTF_SYNC_BODY_CRC, PR_RTF_SYNC_BODY_TAG_W, PR_RTF_SYNC_PREFIX_COUNT,
     PR_RTF_SYNC_TRAILING_COUNT}};

// GetProps can succeed although the property is missing: the entry then comes back with an error
// type in its tag. Comparing the returned tag with the requested one is what shows that the body
// exists.
bool CarriesRtfBody(IMessage* message) {
  SizedSPropTagArray(1, rtf) = {1, {PR_RTF_COMPRESSED}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  const HRESULT hr = message->GetProps(reinterpret_cast<LPSPropTagArray>(&rtf), 0, &count, &values);
  const bool carries = SUCCEEDED(hr) && count == 1 && values != nullptr && values[0].ulPropTag == PR_RTF_COMPRESSED;
  MAPIFreeBuffer(values);
  return carries;
}

}  // namespace

HRESULT LabMessageFile(const std::shared_ptr<lab::Lab>& lab, const lab::Message& message, std::string* bytes) {
  auto world = std::make_shared<vq::mapi::SessionWorld>();
  world->lab = lab;
  ComPtr<IMessage> source = ComPtr<IMessage>::Adopt(new vq::mapi::LabMessage(world, &message));
  ComPtr<ILockBytes> array;
  HRESULT hr = CreateILockBytesOnHGlobal(nullptr, TRUE, array.Out());
  if (FAILED(hr)) return hr;
  ComPtr<IStorage> storage;
  hr = StgCreateDocfileOnILockBytes(array.Get(), kCreateOnBytes, 0, storage.Out());
  if (FAILED(hr)) return hr;
  ComPtr<IMessage> target;
  hr = OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, MAPIGetDefaultMalloc(), nullptr,
                      storage.Get(), nullptr, 0, MAPI_UNICODE, target.Out());
  if (FAILED(hr)) return hr;
  hr = WriteClassStg(storage.Get(), CLSID_MailMessage);
  if (FAILED(hr)) return hr;
  const SPropTagArray* excluded = CarriesRtfBody(source.Get())
                                      ? reinterpret_cast<const SPropTagArray*>(&kExcluded)
                                      : reinterpret_cast<const SPropTagArray*>(&kExcludedKeepBody);
  hr = source->CopyTo(0, nullptr, const_cast<LPSPropTagArray>(excluded), 0, nullptr, &IID_IMessage, target.Get(), 0,
                      nullptr);
  if (FAILED(hr)) return hr;
  target->SaveChanges(FORCE_SAVE);
  hr = storage->Commit(STGC_DEFAULT);
  if (FAILED(hr)) return hr;
  STATSTG stat{};
  hr = array->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  bytes->assign(static_cast<size_t>(stat.cbSize.QuadPart), '\0');
  ULONG read = 0;
  ULARGE_INTEGER start{};
  hr = array->ReadAt(start, bytes->data(), static_cast<ULONG>(bytes->size()), &read);
  if (FAILED(hr)) return hr;
  return read == bytes->size() ? S_OK : STG_E_READFAULT;
}

bool MessageFileAttributes(const std::string& bytes, std::map<std::u16string, std::u16string>* attributes) {
  ComPtr<ILockBytes> array;
  if (FAILED(CreateILockBytesOnHGlobal(nullptr, TRUE, array.Out()))) return false;
  ULARGE_INTEGER start{};
  ULONG written = 0;
  if (FAILED(array->WriteAt(start, bytes.data(), static_cast<ULONG>(bytes.size()), &written)) ||
      written != bytes.size()) {
    return false;
  }
  ComPtr<IStorage> storage;
  if (FAILED(StgOpenStorageOnILockBytes(array.Get(), nullptr, STGM_SIMPLE | STGM_SHARE_EXCLUSIVE | STGM_READ, nullptr,
                                        0, storage.Out()))) {
    return false;
  }
  ComPtr<IMessage> message;
  if (FAILED(OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, MAPIGetDefaultMalloc(),
                            nullptr, storage.Get(), nullptr, 0, MAPI_UNICODE, message.Out()))) {
    return false;
  }
  SizedSPropTagArray(7, tags) = {7,
                                 {PR_SUBJECT_W, PR_SENT_REPRESENTING_NAME_W, PR_DISPLAY_TO_W, PR_DISPLAY_CC_W,
                                  PR_MESSAGE_CLASS_W, PR_MESSAGE_DELIVERY_TIME, PR_CLIENT_SUBMIT_TIME}};
  static const char16_t* const kNames[] = {u"subject", u"from", u"to", u"cc", u"class", u"receivetime", u"submittime"};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  if (FAILED(message->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values))) return false;
  for (ULONG i = 0; i < count && i < 7; ++i) {
    if (values[i].ulPropTag != tags.aulPropTag[i]) continue;
    if (PROP_TYPE(values[i].ulPropTag) == PT_UNICODE) {
      (*attributes)[kNames[i]] = values[i].Value.lpszW ? values[i].Value.lpszW : u"";
    } else {
      const FILETIME& time = values[i].Value.ft;
      (*attributes)[kNames[i]] = EwsTimeText((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    }
  }
  MAPIFreeBuffer(values);
  return true;
}

}  // namespace vq::ews
