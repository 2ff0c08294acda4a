// Structured storage as the mail layer calls it: byte arrays (ILockBytes),
// storages (IStorage) and streams (IStream) of compound files, their modes,
// result codes and the movable global memory that byte arrays live on.
#pragma once

#include "Platform/Com/ComTypes.h"
#include "Platform/Mapi/MapiTypes.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/WinTypes.h"

#include <cstddef>
#include <cstdint>

// Two views of the same eight bytes, matching on a little-endian machine: QuadPart 0x100000002
// reads as HighPart 1 and LowPart 2.
union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
};

// Access and sharing modes.
#define STGM_DIRECT 0x00000000u
// Zero, so it cannot be tested with a mask. A mode is read-only when neither STGM_WRITE nor
// STGM_READWRITE is present, and a test for write access must look at both.
#define STGM_READ 0x00000000u
#define STGM_WRITE 0x00000001u
#define STGM_READWRITE 0x00000002u
// The sharing modes are values of one field, not separate bits: STGM_SHARE_DENY_READ (0x30) equals
// STGM_SHARE_EXCLUSIVE | STGM_SHARE_DENY_WRITE. Mask with 0x70 and compare the whole value;
// testing the 0x20 bit alone would also match DENY_READ.
#define STGM_SHARE_DENY_NONE 0x00000040u
#define STGM_SHARE_DENY_READ 0x00000030u
#define STGM_SHARE_DENY_WRITE 0x00000020u
#define STGM_SHARE_EXCLUSIVE 0x00000010u
#define STGM_PRIORITY 0x00040000u
#define STGM_CREATE 0x00001000u
#define STGM_CONVERT 0x00020000u
// Zero: it names the default, which is the absence of STGM_CREATE and STGM_CONVERT.
#define STGM_FAILIFTHERE 0x00000000u
#define STGM_TRANSACTED 0x00010000u
#define STGM_NOSCRATCH 0x00100000u
#define STGM_DELETEONRELEASE 0x04000000u
#define STGM_SIMPLE 0x08000000u

#define STGFMT_STORAGE 0u
#define STGFMT_FILE 3u
#define STGFMT_ANY 4u
#define STGFMT_DOCFILE 5u

#define STGC_DEFAULT 0u
#define STGC_OVERWRITE 1u
#define STGC_ONLYIFCURRENT 2u

#define STATFLAG_DEFAULT 0u
// Leaves pwcsName null, which spares the caller a CoTaskMemFree.
#define STATFLAG_NONAME 1u

// Values of STATSTG::type.
#define STGTY_STORAGE 1u
#define STGTY_STREAM 2u
#define STGTY_LOCKBYTES 3u

#define STREAM_SEEK_SET 0u
#define STREAM_SEEK_CUR 1u
#define STREAM_SEEK_END 2u

// Results of structured storage.
#define STG_E_INVALIDFUNCTION ((HRESULT)0x80030001L)
// The top bit marks failure, the next part is facility 3 (storage), and the low word of many codes
// repeats a Win32 error: 5 in STG_E_ACCESSDENIED is access denied. The cast matters where long has
// 64 bits: without it the constant would be a large positive number, unequal to the negative
// HRESULT a call returns.
#define STG_E_FILENOTFOUND ((HRESULT)0x80030002L)
#define STG_E_PATHNOTFOUND ((HRESULT)0x80030003L)
#define STG_E_ACCESSDENIED ((HRESULT)0x80030005L)
#define STG_E_INVALIDHANDLE ((HRESULT)0x80030006L)
#define STG_E_INSUFFICIENTMEMORY ((HRESULT)0x80030008L)
#define STG_E_INVALIDPOINTER ((HRESULT)0x80030009L)
#define STG_E_NOMOREFILES ((HRESULT)0x80030012L)
#define STG_E_WRITEFAULT ((HRESULT)0x8003001DL)
#define STG_E_READFAULT ((HRESULT)0x8003001EL)
#define STG_E_SHAREVIOLATION ((HRESULT)0x80030020L)
#define STG_E_FILEALREADYEXISTS ((HRESULT)0x80030050L)
#define STG_E_INVALIDPARAMETER ((HRESULT)0x80030057L)
#define STG_E_MEDIUMFULL ((HRESULT)0x80030070L)
// Together with STG_E_DOCFILECORRUPT, this is what StgIsStorageFile turns into S_FALSE, so an open
// that meets foreign content must report one of the two.
#define STG_E_INVALIDHEADER ((HRESULT)0x800300FBL)
#define STG_E_INVALIDNAME ((HRESULT)0x800300FCL)
#define STG_E_UNKNOWN ((HRESULT)0x800300FDL)
#define STG_E_INVALIDFLAG ((HRESULT)0x800300FFL)
#define STG_E_REVERTED ((HRESULT)0x80030102L)
#define STG_E_DOCFILECORRUPT ((HRESULT)0x80030109L)

// Filled by Stat and by the enumerator's Next. Whoever receives it owns pwcsName and must free it,
// even when only other fields are of interest.
struct STATSTG {
  LPOLESTR pwcsName;  // CoTaskMemAlloc'd, or null with STATFLAG_NONAME
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  // Where ReadClassStg finds the class that SetClass stored.
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

// The bytes beneath a compound file.
struct ILockBytes : IUnknown {
  // Offsets are absolute and no position is kept between calls. The count in read can be smaller
  // than size at the end of the data, so callers must check it as well as the result.
  virtual HRESULT ReadAt(ULARGE_INTEGER offset, void* data, ULONG size, ULONG* read) = 0;
  virtual HRESULT WriteAt(ULARGE_INTEGER offset, const void* data, ULONG size, ULONG* written) = 0;
  virtual HRESULT Flush() = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;
  virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD lockType) = 0;
  virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD lockType) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;

 protected:
  // Protected and not virtual: deleting through the interface pointer does not compile, so an
  // object's life ends through Release. The other interfaces here do the same.
  ~ILockBytes() = default;
};
typedef ILockBytes* LPLOCKBYTES;

// Read, Write and Seek share one current position, so each transfer starts where the last one
// ended.
struct IStream : IUnknown {
  virtual HRESULT Read(void* data, ULONG size, ULONG* read) = 0;
  virtual HRESULT Write(const void* data, ULONG size, ULONG* written) = 0;
  // The move is signed and the resulting position unsigned. A zero move from STREAM_SEEK_CUR just
  // reports the current position.
  virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;
  virtual HRESULT CopyTo(IStream* dest, ULARGE_INTEGER size, ULARGE_INTEGER* read, ULARGE_INTEGER* written) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
  // The clone works on the same bytes but has a seek position of its own.
  virtual HRESULT Clone(IStream** clone) = 0;

 protected:
  ~IStream() = default;
};
typedef IStream* LPSTREAM;

struct IEnumSTATSTG : IUnknown {
  // Fewer items than asked for gives S_FALSE, which SUCCEEDED accepts; loops should compare with
  // S_OK or check fetched.
  virtual HRESULT Next(ULONG count, STATSTG* items, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumSTATSTG** clone) = 0;

 protected:
  ~IEnumSTATSTG() = default;
};

// An array of name pointers ended by a null pointer, listing elements to leave out.
typedef LPOLESTR* SNB;

struct IStorage : IUnknown {
  virtual HRESULT CreateStream(LPCOLESTR name, DWORD mode, DWORD reserved1, DWORD reserved2, IStream** stream) = 0;
  virtual HRESULT OpenStream(LPCOLESTR name, void* reserved1, DWORD mode, DWORD reserved2, IStream** stream) = 0;
  virtual HRESULT CreateStorage(LPCOLESTR name, DWORD mode, DWORD reserved1, DWORD reserved2, IStorage** storage) = 0;
  virtual HRESULT OpenStorage(LPCOLESTR name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                              IStorage** storage) = 0;
  virtual HRESULT CopyTo(DWORD excludeIidCount, const IID* excludeIids, SNB exclude, IStorage* dest) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** elements) = 0;
  virtual HRESULT DestroyElement(LPCOLESTR name) = 0;
  virtual HRESULT RenameElement(LPCOLESTR oldName, LPCOLESTR newName) = 0;
  virtual HRESULT SetClass(REFCLSID clsid) = 0;
  virtual HRESULT SetStateBits(DWORD bits, DWORD mask) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;

 protected:
  ~IStorage() = default;
};
typedef IStorage* LPSTORAGE;

// A const object at namespace scope is private to its source file by default. These declarations
// give the definitions in StorageApi.cpp external linkage, so that file must keep including them.
extern const IID IID_ILockBytes;
extern const IID IID_IStream;
extern const IID IID_IStorage;
extern const IID IID_IEnumSTATSTG;
// The class of a saved mail message.
extern const CLSID CLSID_MailMessage;

// Movable global memory: a handle to a block that can grow and shrink.
typedef void* HGLOBAL;
#define GMEM_FIXED 0x0000u
// The handle is not an address: GlobalLock yields the pointer, and resizing may move the block, so
// no pointer should be kept across GlobalReAlloc.
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

HGLOBAL GlobalAlloc(UINT flags, size_t size);
HGLOBAL GlobalReAlloc(HGLOBAL memory, size_t size, UINT flags);
size_t GlobalSize(HGLOBAL memory);
void* GlobalLock(HGLOBAL memory);
BOOL GlobalUnlock(HGLOBAL memory);
HGLOBAL GlobalFree(HGLOBAL memory);

// Task memory of names handed out by Stat.
void* CoTaskMemAlloc(size_t size);
// Pairs with CoTaskMemAlloc only; memory from new or malloc must not be passed here.
void CoTaskMemFree(void* block);
