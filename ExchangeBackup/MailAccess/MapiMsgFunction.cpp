#include "ExchangeBackup/MailAccess/MapiMsgFunction.h"

#include "ExchangeBackup/MailAccess/IMapiBuffer.h"
#include "ExchangeBackup/MailAccess/MailLog.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Mapi/MapiAlloc.h"
#include "Platform/Storage/MessageOnStorage.h"
#include "Platform/Storage/StorageApi.h"
#include "Platform/Win32/FileApi.h"

#include <algorithm>
#include <vector>

namespace MapiFunction {
namespace {

using vq::com::ComPtr;

// Left out when a message is written into a .msg file.
SizedSPropTagArray(7, kSaveExcluded) = {7,
                                        {PR_ACCESS, PR_BODY_W, PR_RTF_SYNC_BODY_COUNT, PR_RTF_SYNC_BODY_CRC,
                                         PR_RTF_SYNC_BODY_TAG_W, PR_RTF_SYNC_PREFIX_COUNT, PR_RTF_SYNC_TRAILING_COUNT}};
// The same without the plain body, for messages that carry no RTF body from
// which a reader could rebuild it.
SizedSPropTagArray(6, kSaveExcludedKeepBody) = {
    6,
    {PR_ACCESS, PR_RTF_SYNC_BODY_COUNT, PR_RTF_SYNC_BODY_CRC, PR_RTF_SYNC_BODY_TAG_W, PR_RTF_SYNC_PREFIX_COUNT,
     PR_RTF_SYNC_TRAILING_COUNT}};

// Left out when a .msg file is read into a new message of a folder.
SizedSPropTagArray(18, kLoadExcluded) = {
    18,
    {0x664B0014, PR_DISPLAY_BCC_W, PR_DISPLAY_CC_W, PR_DISPLAY_TO_W, PR_ENTRYID, PR_MESSAGE_SIZE, PR_PARENT_ENTRYID,
     PR_RECORD_KEY, PR_STORE_ENTRYID, PR_STORE_RECORD_KEY, PR_MDB_PROVIDER, PR_ACCESS, PR_HASATTACH, PR_OBJECT_TYPE,
     PR_ACCESS_LEVEL, 0x664A000B, 0x6644001F, 0x3FEA000B}};

// Grows only for saves into a byte array; saves to a file leave it as it is.
uint64_t g_savedMessages = 0;

bool CarriesRtfBody(IMessage* message) {
  SizedSPropTagArray(1, rtf) = {1, {PR_RTF_COMPRESSED}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  HRESULT hr = message->GetProps(reinterpret_cast<LPSPropTagArray>(&rtf), 0, &count, &values);
  // A missing property still gives a success code from GetProps, with an error-typed tag in its
  // place, so the tag itself has to be compared. Answering false makes WriteMessageInto keep the
  // plain body in the file.
  bool carries = SUCCEEDED(hr) && count == 1 && values != nullptr && values[0].ulPropTag == PR_RTF_COMPRESSED;
  MAPIFreeBuffer(values);
  return carries;
}

// The message on a storage: with MAPI_UNICODE first, then without flags
// (no session, no support object, no call-release callback).
HRESULT OpenMessageOnStorage(IStorage* storage, ComPtr<IMessage>* message) {
  HRESULT hr = OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, MAPIGetDefaultMalloc(),
                              nullptr, storage, nullptr, 0, MAPI_UNICODE, message->Out());
  if (FAILED(hr))
    hr = OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, MAPIGetDefaultMalloc(), nullptr,
                        storage, nullptr, 0, 0, message->Out());
  return hr;
}

// Steps 4 to 7 of a save: the message on the storage, its class id, the
// copy, the save and the commit.
int WriteMessageInto(const char16_t* method, IMessage* source, IStorage* storage, bool countSave) {
  ComPtr<IMessage> target;
  HRESULT hr = OpenMessageOnStorage(storage, &target);
  if (FAILED(hr)) {
    LogCallFailed(method, u"OpenIMsgOnIStg", static_cast<int32_t>(hr));
    return kMsgNotOnStorage;
  }
  hr = WriteClassStg(storage, CLSID_MailMessage);
  if (FAILED(hr)) {
    LogCallFailed(method, u"WriteClassStg", static_cast<int32_t>(hr));
    return kMsgNoClassId;
  }
  LPSPropTagArray excluded = CarriesRtfBody(source) ? reinterpret_cast<LPSPropTagArray>(&kSaveExcluded)
                                                    : reinterpret_cast<LPSPropTagArray>(&kSaveExcludedKeepBody);
  hr = source->CopyTo(0, nullptr, excluded, 0, nullptr, &IID_IMessage, target.Get(), 0, nullptr);
  if (FAILED(hr)) {
    LogCallFailed(method, u"CopyTo", static_cast<int32_t>(hr));
    hr = source->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, target.Get(), 0, nullptr);
    if (FAILED(hr)) return kMsgNotCopied;
  }
  target->SaveChanges(FORCE_SAVE);
  hr = storage->Commit(STGC_DEFAULT);
  if (countSave) {
    ++g_savedMessages;
    if (g_savedMessages % 1000 == 0) WriteMailLog(u"save message count %I64u\r\n", g_savedMessages);
  }
  return SUCCEEDED(hr) ? kMsgSaved : kMsgNoMessage;
}

// Steps 2 to 5 of a load: the stored message into a new message of folder.
IMessage* ReadMessageInto(const char16_t* method, IMAPIFolder* folder, IStorage* storage) {
  ComPtr<IMessage> stored;
  HRESULT hr = OpenMessageOnStorage(storage, &stored);
  if (FAILED(hr)) {
    LogCallFailed(method, u"OpenIMsgOnIStg", static_cast<int32_t>(hr));
    return nullptr;
  }
  IMessage* created = nullptr;
  hr = folder->CreateMessage(nullptr, 0, &created);
  if (FAILED(hr) || created == nullptr) {
    LogCallFailed(method, u"CreateMessage", static_cast<int32_t>(hr));
    return nullptr;
  }
  hr = stored->CopyTo(0, nullptr, reinterpret_cast<LPSPropTagArray>(&kLoadExcluded), 0, nullptr, &IID_IMessage, created,
                      0, nullptr);
  if (FAILED(hr)) {
    LogCallFailed(method, u"CopyTo", static_cast<int32_t>(hr));
    created->Release();
    return nullptr;
  }
  created->SaveChanges(KEEP_OPEN_READWRITE);
  return created;
}

}  // namespace

// A failed allocation leaves the handle null, so the next call tries again. Once made, the same
// handle is returned to every caller, and none of them may free it.
HGLOBAL MsgMemoryBlock() {
  static HGLOBAL block = nullptr;
  if (block == nullptr) block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kMsgBlockSize);
  return block;
}

uint64_t SavedMessageCount() { return g_savedMessages; }

int SaveIMessage2ILockBytes(IMessage* message, ILockBytes** bytes) {
  const char16_t* method = u"MapiFunction::SaveIMessage2ILockBytes";
  if (message == nullptr || bytes == nullptr) {
    LogFailedAt(method, __LINE__);
    return kMsgNoMessage;
  }
  if (MAPIGetDefaultMalloc() == nullptr) {
    LogWithout(method, u"MAPIGetDefaultMalloc");
    return kMsgNoAllocator;
  }
  HGLOBAL block = MsgMemoryBlock();
  HRESULT hr = block != nullptr ? CreateILockBytesOnHGlobal(block, FALSE, bytes) : E_OUTOFMEMORY;
  if (FAILED(hr) || *bytes == nullptr) {
    LogCallFailed(method, u"CreateILockBytesOnHGlobal", static_cast<int32_t>(hr));
    return kMsgNoByteArray;
  }
  ComPtr<IStorage> storage;
  hr = StgCreateDocfileOnILockBytes(*bytes, kSaveByteArrayMode, 0, storage.Out());
  if (FAILED(hr)) {
    LogCallFailed(method, u"StgCreateStorageEx", static_cast<int32_t>(hr));
    return kMsgNoByteArray;
  }
  return WriteMessageInto(method, message, storage.Get(), true);
}

int SaveIMessageToFile(IMessage* message, const char16_t* path) {
  const char16_t* method = u"MapiFunction::SaveIMessageToFile";
  if (message == nullptr || path == nullptr || *path == 0) {
    LogFailedAt(method, __LINE__);
    return kMsgNoMessage;
  }
  if (MAPIGetDefaultMalloc() == nullptr) {
    LogWithout(method, u"MAPIGetDefaultMalloc");
    return kMsgNoAllocator;
  }
  ComPtr<IStorage> storage;
  HRESULT hr =
      StgCreateStorageEx(path, kSaveFileMode, STGFMT_DOCFILE, 0, nullptr, nullptr, IID_IStorage, storage.OutVoid());
  if (FAILED(hr)) {
    LogCallFailed(method, u"StgCreateStorageEx", static_cast<int32_t>(hr));
    return kMsgNoByteArray;
  }
  int result = WriteMessageInto(method, message, storage.Get(), false);
  storage.Reset();
  // The file holds no complete message once a step after its creation
  // failed: remove it rather than leave a half-written .msg behind.
  if (result != 0) DeleteFileW(path);
  return result;
}

IMessage* LoadMsgFromFile(IMAPIFolder* folder, const char16_t* path) {
  const char16_t* method = u"MapiFunction::LoadMsgFromFile";
  if (folder == nullptr || path == nullptr) {
    LogFailedAt(method, __LINE__);
    return nullptr;
  }
  if (MAPIGetDefaultMalloc() == nullptr) {
    LogWithout(method, u"MAPIGetDefaultMalloc");
    return nullptr;
  }
  ComPtr<IStorage> storage;
  HRESULT hr = StgOpenStorage(path, nullptr, kLoadFileMode, nullptr, 0, storage.Out());
  if (FAILED(hr)) {
    LogCallFailed(method, u"StgOpenStorage", static_cast<int32_t>(hr));
    return nullptr;
  }
  return ReadMessageInto(method, folder, storage.Get());
}

IMessage* LoadMsgFromMemory(IMAPIFolder* folder, IMapiBuffer* buffer) {
  const char16_t* method = u"MapiFunction::LoadMsgFromMemory";
  if (folder == nullptr || buffer == nullptr) {
    LogFailedAt(method, __LINE__);
    return nullptr;
  }
  if (MAPIGetDefaultMalloc() == nullptr) {
    LogWithout(method, u"MAPIGetDefaultMalloc");
    return nullptr;
  }
  HGLOBAL block = MsgMemoryBlock();
  ComPtr<ILockBytes> bytes;
  HRESULT hr = block != nullptr ? CreateILockBytesOnHGlobal(block, FALSE, bytes.Out()) : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    LogCallFailed(method, u"CreateILockBytesOnHGlobal", static_cast<int32_t>(hr));
    return nullptr;
  }
  uint64_t size = 0;
  if (buffer->GetSize(&size) != 0) return nullptr;
  ULARGE_INTEGER newSize{};
  newSize.QuadPart = size;
  if (FAILED(bytes->SetSize(newSize))) return nullptr;
  std::vector<uint8_t> area(65536);
  for (uint64_t offset = 0; offset < size;) {
    uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(area.size(), size - offset));
    uint32_t read = 0;
    if (buffer->ReadAt(offset, area.data(), chunk, &read) != 0 || read == 0) return nullptr;
    ULARGE_INTEGER at{};
    at.QuadPart = offset;
    ULONG wrote = 0;
    if (FAILED(bytes->WriteAt(at, area.data(), read, &wrote)) || wrote < read) return nullptr;
    offset += read;
  }
  ComPtr<IStorage> storage;
  hr = StgOpenStorageOnILockBytes(bytes.Get(), nullptr, kLoadByteArrayMode, nullptr, 0, storage.Out());
  if (FAILED(hr)) {
    LogCallFailed(method, u"StgCreateStorageEx", static_cast<int32_t>(hr));
    return nullptr;
  }
  return ReadMessageInto(method, folder, storage.Get());
}

}  // namespace MapiFunction
