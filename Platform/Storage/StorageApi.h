// The structured-storage calls: compound files on byte arrays and on paths,
// class ids, and byte arrays over global memory.
#pragma once

#include "Platform/Storage/StorageTypes.h"

// A byte array over memory (null: a new empty block); deleteOnRelease frees
// the block with the byte array.
HRESULT CreateILockBytesOnHGlobal(HGLOBAL memory, BOOL deleteOnRelease, ILockBytes** bytes);
HRESULT GetHGlobalFromILockBytes(ILockBytes* bytes, HGLOBAL* memory);

// A new compound file on the byte array (its old content is replaced).
HRESULT StgCreateDocfileOnILockBytes(ILockBytes* bytes, DWORD mode, DWORD reserved, IStorage** storage);
HRESULT StgOpenStorageOnILockBytes(ILockBytes* bytes, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                                   IStorage** storage);

// A new compound file at a path: STGM_CREATE replaces an existing file,
// else STG_E_FILEALREADYEXISTS. Only STGFMT_DOCFILE and STGFMT_STORAGE,
// and only IID_IStorage, are offered.
HRESULT StgCreateStorageEx(LPCWSTR path, DWORD mode, DWORD format, DWORD attributes, void* options,
                           void* securityDescriptor, REFIID iid, void** object);
HRESULT StgCreateDocfile(LPCWSTR path, DWORD mode, DWORD reserved, IStorage** storage);
HRESULT StgOpenStorage(LPCWSTR path, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved, IStorage** storage);
// S_OK when the file at path is a compound file, S_FALSE when it is not.
HRESULT StgIsStorageFile(LPCWSTR path);

HRESULT WriteClassStg(IStorage* storage, REFCLSID clsid);
HRESULT ReadClassStg(IStorage* storage, CLSID* clsid);
