// A compound file opened on a byte array of any bytes: every storage and
// stream walked and read, then the .msg message on it read back: its
// properties, recipients and attachments, and a copy into a message in
// memory as the mail layer's load makes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Platform/Com/ComPtr.h"
#include "Platform/Mapi/MapiAlloc.h"
#include "Platform/Mapi/MemoryMessage.h"
#include "Platform/Storage/MessageOnStorage.h"
#include "Platform/Storage/StorageApi.h"

namespace {

using vq::com::ComPtr;

// One mode serves the root and everything opened below it. Structured storage requires
// STGM_SHARE_EXCLUSIVE when a nested stream or storage is opened.
constexpr DWORD kReadMode = STGM_SIMPLE | STGM_SHARE_EXCLUSIVE | STGM_READ;

void ReadStream(IStream* stream) {
  uint8_t area[4096];
  ULONG read = 0;
  // Bounded, so that a size the file claims cannot make the run long.
  for (int i = 0; i < 256 && SUCCEEDED(stream->Read(area, sizeof(area), &read)) && read > 0; ++i) {}
  STATSTG stat{};
  if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME))) CoTaskMemFree(stat.pwcsName);
}

// Goes depth first and skips an element that won't open. The root is depth 0 and descent stops at
// depth 8; with 512 elements per storage this bounds a hostile or circular tree.
void Walk(IStorage* storage, int depth) {
  CLSID clsid{};
  (void)ReadClassStg(storage, &clsid);
  ComPtr<IEnumSTATSTG> elements;
  if (FAILED(storage->EnumElements(0, nullptr, 0, elements.Out())) || !elements) return;
  STATSTG item{};
  ULONG fetched = 0;
  for (int n = 0; n < 512 && elements->Next(1, &item, &fetched) == S_OK && fetched == 1; ++n) {
    if (item.type == STGTY_STREAM) {
      ComPtr<IStream> stream;
      if (SUCCEEDED(storage->OpenStream(item.pwcsName, nullptr, kReadMode, 0, stream.Out())) && stream)
        ReadStream(stream.Get());
    } else if (item.type == STGTY_STORAGE && depth < 8) {
      ComPtr<IStorage> inner;
      if (SUCCEEDED(storage->OpenStorage(item.pwcsName, nullptr, kReadMode, nullptr, 0, inner.Out())) && inner)
        Walk(inner.Get(), depth + 1);
    }
    // The enumerator allocates each name for the caller. It is freed only after the opens above
    // have used it, then cleared so that no stale pointer goes into the next call.
    CoTaskMemFree(item.pwcsName);
    item.pwcsName = nullptr;
  }
}

void ReadTable(IMAPITable* table) {
  ULONG count = 0;
  (void)table->GetRowCount(0, &count);
  LPSRowSet rows = nullptr;
  // FreeProws releases the row set together with the property array of each row, which
  // MAPIFreeBuffer on the set alone would not do.
  if (SUCCEEDED(table->QueryRows(64, 0, &rows))) FreeProws(rows);
}

void ReadProps(IMAPIProp* object) {
  LPSPropTagArray tags = nullptr;
  if (SUCCEEDED(object->GetPropList(MAPI_UNICODE, &tags))) MAPIFreeBuffer(tags);
  ULONG count = 0;
  LPSPropValue values = nullptr;
  // A null tag array asks for all properties. SUCCEEDED also accepts the MAPI warning that some
  // values could not be read, and the array must be freed then too.
  if (SUCCEEDED(object->GetProps(nullptr, MAPI_UNICODE, &count, &values))) MAPIFreeBuffer(values);
}

void ReadMessage(IMessage* message, int depth) {
  ReadProps(message);
  ComPtr<IMAPITable> recipients;
  if (SUCCEEDED(message->GetRecipientTable(MAPI_UNICODE, recipients.Out())) && recipients) ReadTable(recipients.Get());
  ComPtr<IMAPITable> attachments;
  if (FAILED(message->GetAttachmentTable(MAPI_UNICODE, attachments.Out())) || !attachments) return;
  ReadTable(attachments.Get());
  // Attachment numbers 0 to 15 are tried directly instead of being read from the table, so a gap
  // is skipped and does not end the loop.
  for (ULONG n = 0; n < 16; ++n) {
    ComPtr<IAttach> attach;
    if (FAILED(message->OpenAttach(n, nullptr, 0, attach.Out())) || !attach) continue;
    ReadProps(attach.Get());
    ComPtr<IUnknown> embedded;
    // The depth test comes first, so at depth 4 the embedded object is not even requested.
    if (depth < 4 && SUCCEEDED(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, embedded.Out())) &&
        embedded) {
      // The cast relies on IID_IMessage having been the interface requested above.
      ReadMessage(static_cast<IMessage*>(embedded.Get()), depth + 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
  if (memory == nullptr) return 0;
  // An empty input may come with a null pointer, so the copy is skipped.
  if (size > 0) std::memcpy(GlobalLock(memory), data, size);
  GlobalUnlock(memory);
  ComPtr<ILockBytes> bytes;
  // TRUE makes the byte array own the handle and free it on its last release. Only the failure
  // path may therefore free it by hand.
  if (FAILED(CreateILockBytesOnHGlobal(memory, TRUE, bytes.Out()))) {
    GlobalFree(memory);
    return 0;
  }
  ComPtr<IStorage> storage;
  if (FAILED(StgOpenStorageOnILockBytes(bytes.Get(), nullptr, kReadMode, nullptr, 0, storage.Out())) || !storage)
    return 0;
  // The walk comes before the message is opened, so the storage code is exercised even for files
  // that hold no usable message.
  Walk(storage.Get(), 0);
  ComPtr<IMessage> message;
  if (FAILED(OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, MAPIGetDefaultMalloc(),
                            nullptr, storage.Get(), nullptr, 0, MAPI_UNICODE, message.Out())) ||
      !message) {
    return 0;
  }
  ReadMessage(message.Get(), 0);
  auto copy = ComPtr<vq::mapi::MemoryMessage>::Adopt(new vq::mapi::MemoryMessage());
  (void)message->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, copy.Get(), 0, nullptr);
  return 0;
}
