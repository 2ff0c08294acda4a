#include "Platform/Storage/MessageOnStorage.h"

#include "Platform/Com/ComPtr.h"
#include "Platform/Mapi/MemoryMessage.h"
#include "Platform/Storage/MsgFileFormat.h"
#include "Platform/Storage/MsgLayout.h"
#include "Platform/Storage/StorageFaults.h"

#include <new>

namespace {

using vq::com::ComPtr;

class StorageMessage final : public vq::mapi::MemoryMessage {
 public:
  StorageMessage(IStorage* storage, ULONG flags, MSGCALLRELEASE* callRelease, ULONG callerData)
      : storage_(storage), flags_(flags), callRelease_(callRelease), callerData_(callerData) {}
  // The callback runs while storage_ is still held, because members are destroyed after the
  // destructor's body.
  ~StorageMessage() override {
    if (callRelease_ != nullptr) callRelease_(callerData_, this);
  }

  HRESULT Load() {
    ComPtr<IStream> props;
    // This open is only a probe: a storage without the property stream counts as holding no
    // message, and the message stays empty.
    HRESULT hr = storage_->OpenStream(vq::storage::msg::kPropertiesStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                      props.Out());
    if (hr == STG_E_FILENOTFOUND) return S_OK;  // a new message
    if (FAILED(hr)) return hr;
    // The probe holds the stream exclusively, so it must be let go before ReadMsgLayout opens the
    // same stream again.
    props.Reset();
    return vq::storage::ReadMsgLayout(storage_.Get(), this, true);
  }

 protected:
  HRESULT OnSaveChanges(ULONG) override {
    // The storage is rewritten whole: first drop what it held.
    ComPtr<IEnumSTATSTG> elements;
    HRESULT hr = storage_->EnumElements(0, nullptr, 0, elements.Out());
    if (FAILED(hr)) return hr;
    // All names are gathered before the first element is destroyed, so the storage does not change
    // under its own enumeration.
    std::vector<std::u16string> names;
    STATSTG stat{};
    ULONG fetched = 0;
    while (elements->Next(1, &stat, &fetched) == S_OK && fetched == 1) {
      names.emplace_back(stat.pwcsName != nullptr ? stat.pwcsName : u"");
      CoTaskMemFree(stat.pwcsName);
    }
    for (const auto& name : names) {
      hr = storage_->DestroyElement(name.c_str());
      if (FAILED(hr)) return hr;
    }
    hr = vq::storage::WriteMsgLayout(storage_.Get(), *this, true);
    // Only a complete write is committed; a failed one returns its error first. With
    // IMSG_NO_ISTG_COMMIT the commit is left to the caller.
    if (SUCCEEDED(hr) && (flags_ & IMSG_NO_ISTG_COMMIT) == 0) hr = storage_->Commit(STGC_DEFAULT);
    return hr;
  }

 private:
  ComPtr<IStorage> storage_;
  ULONG flags_;
  MSGCALLRELEASE* callRelease_;
  ULONG callerData_;
};

}  // namespace

HRESULT OpenIMsgOnIStg(LPMSGSESS, LPALLOCATEBUFFER allocateBuffer, LPALLOCATEMORE allocateMore, LPFREEBUFFER freeBuffer,
                       LPMALLOC malloc, void*, LPSTORAGE storage, MSGCALLRELEASE* callRelease, ULONG callerData,
                       ULONG flags, LPMESSAGE* message) {
  if (message == nullptr) return MAPI_E_INVALID_PARAMETER;
  *message = nullptr;
  if (storage == nullptr || allocateBuffer == nullptr || allocateMore == nullptr || freeBuffer == nullptr ||
      malloc == nullptr)
    return MAPI_E_INVALID_PARAMETER;
  if ((flags & ~(MAPI_UNICODE | IMSG_NO_ISTG_COMMIT)) != 0) return MAPI_E_UNKNOWN_FLAGS;
  if (vq::storage::StorageFaults::Take(vq::storage::StorageFaults::kOpenMessage)) return MAPI_E_CALL_FAILED;
  auto* created = new (std::nothrow) StorageMessage(storage, flags, callRelease, callerData);
  if (created == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
  HRESULT hr = created->Load();
  if (FAILED(hr)) {
    created->Release();
    return hr;
  }
  *message = created;
  return S_OK;
}
