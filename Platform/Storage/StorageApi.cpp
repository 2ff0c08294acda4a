/*
 * Puts argument checks and result-pointer handling in front of CompoundDocument. The create and
 * open calls clear the caller's pointer, obtain a shared document on a path or byte array, and
 * pass it to RootStorage, which wraps the document's root in the IStorage the caller receives. The
 * class-id helpers instead work through any IStorage, using its SetClass and Stat.
 */
#include "Platform/Storage/StorageApi.h"

#include "Platform/Storage/CompoundDocument.h"
#include "Platform/Storage/CompoundStorage.h"
#include "Platform/Storage/HGlobalLockBytes.h"
#include "Platform/Storage/StorageFaults.h"
#include "Platform/Win32/WideText.h"

#include <cstring>
#include <new>

using vq::storage::CompoundDocument;
using vq::storage::CompoundStorage;
using vq::storage::HGlobalLockBytes;
using vq::storage::StorageFaults;

const IID IID_ILockBytes = {0x0000000A, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IStream = {0x0000000C, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IStorage = {0x0000000B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IEnumSTATSTG = {0x0000000D, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const CLSID CLSID_MailMessage = {0x00020D0B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace {

// Hands the caller's share in the document to the new storage. If the allocation fails, *storage
// is null.
HRESULT RootStorage(std::shared_ptr<CompoundDocument> doc, IStorage** storage) {
  // Root is fetched in its own statement because doc is moved from in the next one; argument
  // evaluation order would not guarantee that Root ran first.
  auto root = doc->Root();
  *storage = new (std::nothrow) CompoundStorage(std::move(doc), std::move(root), true);
  return *storage != nullptr ? S_OK : STG_E_INSUFFICIENTMEMORY;
}

}  // namespace

HRESULT CreateILockBytesOnHGlobal(HGLOBAL memory, BOOL deleteOnRelease, ILockBytes** bytes) {
  if (bytes == nullptr) return E_INVALIDARG;
  *bytes = nullptr;
  // Without a block from the caller, an empty movable one is made, so the byte array can start at
  // size zero.
  if (memory == nullptr) {
    memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 0);
    if (memory == nullptr) return E_OUTOFMEMORY;
  }
  *bytes = new (std::nothrow) HGlobalLockBytes(memory, deleteOnRelease != FALSE);
  return *bytes != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT GetHGlobalFromILockBytes(ILockBytes* bytes, HGLOBAL* memory) {
  // On either E_INVALIDARG return *memory is left as it was.
  if (bytes == nullptr || memory == nullptr) return E_INVALIDARG;
  // Only byte arrays of this layer have a block beneath them.
  HGlobalLockBytes* own = dynamic_cast<HGlobalLockBytes*>(bytes);
  if (own == nullptr) return E_INVALIDARG;
  *memory = own->Memory();
  return S_OK;
}

HRESULT StgCreateDocfileOnILockBytes(ILockBytes* bytes, DWORD mode, DWORD, IStorage** storage) {
  if (storage == nullptr || bytes == nullptr) return STG_E_INVALIDPOINTER;
  *storage = nullptr;
  // STGM_READ is zero, so read-only shows only as the absence of both write bits. STGM_CREATE |
  // STGM_SHARE_EXCLUSIVE is 0x1010, which masks to 0 and is refused; adding STGM_READWRITE gives
  // 0x1012, which masks to 2 and passes.
  if ((mode & (STGM_WRITE | STGM_READWRITE)) == 0) return STG_E_INVALIDFLAG;
  std::shared_ptr<CompoundDocument> doc;
  HRESULT hr = CompoundDocument::Create(bytes, mode, &doc);
  if (FAILED(hr)) return hr;
  return RootStorage(std::move(doc), storage);
}

// Priority storage, exclusion list and reserved value are ignored. Unlike creation, opening
// accepts a mode without write access.
HRESULT StgOpenStorageOnILockBytes(ILockBytes* bytes, IStorage*, DWORD mode, SNB, DWORD, IStorage** storage) {
  if (storage == nullptr || bytes == nullptr) return STG_E_INVALIDPOINTER;
  *storage = nullptr;
  std::shared_ptr<CompoundDocument> doc;
  HRESULT hr = CompoundDocument::Open(bytes, mode, &doc);
  if (FAILED(hr)) return hr;
  return RootStorage(std::move(doc), storage);
}

HRESULT StgCreateStorageEx(LPCWSTR path, DWORD mode, DWORD format, DWORD, void*, void*, REFIID iid, void** object) {
  if (object == nullptr) return STG_E_INVALIDPOINTER;
  *object = nullptr;
  if (path == nullptr) return STG_E_INVALIDNAME;
  if (format != STGFMT_DOCFILE && format != STGFMT_STORAGE) return STG_E_INVALIDPARAMETER;
  // IID_IUnknown is accepted too: IStorage derives from IUnknown alone, so the same pointer serves
  // for both.
  if (iid != IID_IStorage && iid != IID_IUnknown) return E_NOINTERFACE;
  if ((mode & (STGM_WRITE | STGM_READWRITE)) == 0) return STG_E_INVALIDFLAG;
  std::shared_ptr<CompoundDocument> doc;
  HRESULT hr = CompoundDocument::Create(std::u16string(path, VqWcsLen(path)), mode, &doc);
  if (FAILED(hr)) return hr;
  IStorage* storage = nullptr;
  hr = RootStorage(std::move(doc), &storage);
  *object = storage;
  return hr;
}

HRESULT StgCreateDocfile(LPCWSTR path, DWORD mode, DWORD, IStorage** storage) {
  // A null storage stays null through the cast and is rejected by the callee. IID_IStorage ensures
  // that the pointer stored is an IStorage.
  return StgCreateStorageEx(path, mode, STGFMT_DOCFILE, 0, nullptr, nullptr, IID_IStorage,
                            reinterpret_cast<void**>(storage));
}

HRESULT StgOpenStorage(LPCWSTR path, IStorage*, DWORD mode, SNB, DWORD, IStorage** storage) {
  if (storage == nullptr) return STG_E_INVALIDPOINTER;
  *storage = nullptr;
  if (path == nullptr) return STG_E_INVALIDNAME;
  std::shared_ptr<CompoundDocument> doc;
  HRESULT hr = CompoundDocument::Open(std::u16string(path, VqWcsLen(path)), mode, &doc);
  if (FAILED(hr)) return hr;
  return RootStorage(std::move(doc), storage);
}

// Decides by really opening the file. Errors that say nothing about the format, such as a missing
// file, are passed on. S_FALSE counts as success for SUCCEEDED, so callers must compare with S_OK.
HRESULT StgIsStorageFile(LPCWSTR path) {
  IStorage* storage = nullptr;
  HRESULT hr = StgOpenStorage(path, nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &storage);
  if (SUCCEEDED(hr)) {
    storage->Release();
    return S_OK;
  }
  return hr == STG_E_INVALIDHEADER || hr == STG_E_DOCFILECORRUPT ? S_FALSE : hr;
}

HRESULT WriteClassStg(IStorage* storage, REFCLSID clsid) {
  if (storage == nullptr) return STG_E_INVALIDPOINTER;
  // An armed failure returns before the storage is touched; calls with a null storage do not use
  // up the count.
  if (StorageFaults::Take(StorageFaults::kWriteClass)) return STG_E_ACCESSDENIED;
  return storage->SetClass(clsid);
}

HRESULT ReadClassStg(IStorage* storage, CLSID* clsid) {
  if (storage == nullptr || clsid == nullptr) return STG_E_INVALIDPOINTER;
  STATSTG stat{};
  // STATFLAG_NONAME asks for no name, so there is no string to free afterwards.
  HRESULT hr = storage->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  *clsid = stat.clsid;
  return S_OK;
}
