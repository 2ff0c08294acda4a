#include "Platform/Storage/CompoundDocument.h"

#include "Platform/Storage/CompoundFileReader.h"
#include "Platform/Storage/CompoundFileWriter.h"
#include "Platform/Storage/HGlobalLockBytes.h"
#include "Platform/Storage/StorageFaults.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/PathMap.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace vq::storage {
namespace {

// The most memory a thread keeps for the images it commits.
constexpr size_t kKeptImageBytes = 4u << 20;

HRESULT FromWin32(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return STG_E_FILENOTFOUND;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return STG_E_PATHNOTFOUND;
    case ERROR_ACCESS_DENIED: return STG_E_ACCESSDENIED;
    case ERROR_SHARING_VIOLATION: return STG_E_SHAREVIOLATION;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return STG_E_MEDIUMFULL;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return STG_E_FILEALREADYEXISTS;
    default: return STG_E_WRITEFAULT;
  }
}

HRESULT ReadWholeFile(const std::u16string& path, std::vector<uint8_t>* image) {
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FromWin32(GetLastError());
  LARGE_INTEGER size{};
  HRESULT hr = S_OK;
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0 || static_cast<uint64_t>(size.QuadPart) > SIZE_MAX / 2) {
    hr = STG_E_READFAULT;
  } else {
    try {
      image->resize(static_cast<size_t>(size.QuadPart));
    } catch (const std::bad_alloc&) {
      hr = STG_E_INSUFFICIENTMEMORY;
    }
    size_t done = 0;
    while (SUCCEEDED(hr) && done < image->size()) {
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(image->size() - done, 1u << 30));
      DWORD got = 0;
      if (!ReadFile(file, image->data() + done, chunk, &got, nullptr) || got == 0) hr = STG_E_READFAULT;
      done += got;
    }
  }
  CloseHandle(file);
  return hr;
}

HRESULT WriteWholeFile(const std::u16string& path, const std::vector<uint8_t>& image) {
  // CREATE_ALWAYS empties a file of that name left from an earlier attempt, so no old bytes remain
  // behind the new ones.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FromWin32(GetLastError());
  HRESULT hr = S_OK;
  size_t done = 0;
  while (SUCCEEDED(hr) && done < image.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(image.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(file, image.data() + done, chunk, &wrote, nullptr)) hr = FromWin32(GetLastError());
    done += wrote;
  }
  if (SUCCEEDED(hr) && !SetEndOfFile(file)) hr = STG_E_WRITEFAULT;
  // Closing may be the first place where a delayed write error shows, so its result counts, but an
  // earlier error is kept.
  if (!CloseHandle(file) && SUCCEEDED(hr)) hr = STG_E_WRITEFAULT;
  return hr;
}

// Writes the image beside the file and then puts it in the file's place, so
// that a failed write (a full disk) leaves the old file as it was.
HRESULT ReplaceWholeFile(const std::u16string& path, const std::vector<uint8_t>& image) {
  const std::u16string fresh = path + u".vqnew";
  HRESULT hr = WriteWholeFile(fresh, image);
  VqMappedPath from;
  VqMappedPath to;
  if (SUCCEEDED(hr) &&
      (VqMapWindowsPath(fresh.c_str(), &from) != ERROR_SUCCESS ||
       VqMapWindowsPath(path.c_str(), &to) != ERROR_SUCCESS || std::rename(from.local.c_str(), to.local.c_str()) != 0))
    hr = STG_E_WRITEFAULT;
  if (FAILED(hr)) DeleteFileW(fresh.c_str());
  return hr;
}

std::shared_ptr<CompoundEntry> EmptyRoot() {
  auto root = std::make_shared<CompoundEntry>();
  root->isStorage = true;
  return root;
}

}  // namespace

HRESULT CompoundDocument::Create(ILockBytes* bytes, DWORD mode, std::shared_ptr<CompoundDocument>* out) {
  if (bytes == nullptr || out == nullptr) return STG_E_INVALIDPOINTER;
  if (StorageFaults::Take(StorageFaults::kCreate)) return STG_E_ACCESSDENIED;
  auto doc = std::make_shared<CompoundDocument>();
  doc->bytes_ = vq::com::ComPtr<ILockBytes>(bytes);
  doc->mode_ = mode;
  doc->root_ = EmptyRoot();
  // A new document has dirty_ and written_ both false, so Commit does not take its early exit and
  // writes the empty tree. It also needs a writable mode, or the creation fails with
  // STG_E_ACCESSDENIED.
  HRESULT hr = doc->Commit();
  if (FAILED(hr)) return hr;
  *out = std::move(doc);
  return S_OK;
}

HRESULT CompoundDocument::Create(const std::u16string& path, DWORD mode, std::shared_ptr<CompoundDocument>* out) {
  if (out == nullptr) return STG_E_INVALIDPOINTER;
  if (path.empty()) return STG_E_INVALIDNAME;
  if (StorageFaults::Take(StorageFaults::kCreate)) return STG_E_ACCESSDENIED;
  // This has to come before the commit, whose rename would replace an existing file without
  // asking.
  if ((mode & STGM_CREATE) == 0 && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
    return STG_E_FILEALREADYEXISTS;
  auto doc = std::make_shared<CompoundDocument>();
  doc->path_ = path;
  doc->mode_ = mode;
  doc->root_ = EmptyRoot();
  HRESULT hr = doc->Commit();
  if (FAILED(hr)) return hr;
  *out = std::move(doc);
  return S_OK;
}

HRESULT CompoundDocument::Open(ILockBytes* bytes, DWORD mode, std::shared_ptr<CompoundDocument>* out) {
  if (bytes == nullptr || out == nullptr) return STG_E_INVALIDPOINTER;
  if (StorageFaults::Take(StorageFaults::kOpen)) return STG_E_ACCESSDENIED;
  auto doc = std::make_shared<CompoundDocument>();
  doc->bytes_ = vq::com::ComPtr<ILockBytes>(bytes);
  doc->mode_ = mode;
  HRESULT hr = doc->Load();
  if (FAILED(hr)) return hr;
  *out = std::move(doc);
  return S_OK;
}

HRESULT CompoundDocument::Open(const std::u16string& path, DWORD mode, std::shared_ptr<CompoundDocument>* out) {
  if (out == nullptr) return STG_E_INVALIDPOINTER;
  if (path.empty()) return STG_E_INVALIDNAME;
  if (StorageFaults::Take(StorageFaults::kOpen)) return STG_E_ACCESSDENIED;
  auto doc = std::make_shared<CompoundDocument>();
  doc->path_ = path;
  doc->mode_ = mode;
  HRESULT hr = doc->Load();
  if (FAILED(hr)) return hr;
  *out = std::move(doc);
  return S_OK;
}

// Image and tree are built in locals, and root_ is replaced only when both have succeeded. A
// failed load, also one made by Revert, therefore leaves the current tree and flags as they were.
HRESULT CompoundDocument::Load() {
  std::vector<uint8_t> image;
  if (bytes_) {
    STATSTG stat{};
    HRESULT hr = bytes_->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr)) return hr;
    if (stat.cbSize.QuadPart > SIZE_MAX / 2) return STG_E_INSUFFICIENTMEMORY;
    try {
      image.resize(static_cast<size_t>(stat.cbSize.QuadPart));
    } catch (const std::bad_alloc&) {
      return STG_E_INSUFFICIENTMEMORY;
    }
    uint64_t done = 0;
    while (done < image.size()) {
      ULONG chunk = static_cast<ULONG>(std::min<uint64_t>(image.size() - done, 1u << 30));
      ULONG got = 0;
      ULARGE_INTEGER at{};
      at.QuadPart = done;
      hr = bytes_->ReadAt(at, image.data() + done, chunk, &got);
      if (FAILED(hr)) return hr;
      // A byte array that ends early is no error here: the image is cut to the bytes received, and
      // the parser judges whether they suffice.
      if (got == 0) break;
      done += got;
    }
    image.resize(static_cast<size_t>(done));
  } else {
    HRESULT hr = ReadWholeFile(path_, &image);
    if (FAILED(hr)) return hr;
  }
  std::shared_ptr<CompoundEntry> root;
  HRESULT hr = ReadCompoundFile(image.data(), image.size(), &root);
  if (FAILED(hr)) return hr;
  root_ = std::move(root);
  dirty_ = false;
  written_ = true;
  return S_OK;
}

// A byte array is overwritten in place from offset 0; only the file case goes through a
// replacement file.
HRESULT CompoundDocument::Store(const std::vector<uint8_t>& image) {
  if (StorageFaults::Take(StorageFaults::kCommit)) return STG_E_MEDIUMFULL;
  if (!bytes_) return ReplaceWholeFile(path_, image);
  uint64_t done = 0;
  while (done < image.size()) {
    ULONG chunk = static_cast<ULONG>(std::min<uint64_t>(image.size() - done, 1u << 30));
    ULONG wrote = 0;
    ULARGE_INTEGER at{};
    at.QuadPart = done;
    HRESULT hr = bytes_->WriteAt(at, image.data() + done, chunk, &wrote);
    if (FAILED(hr)) return hr;
    // A short write that reports success is taken as a full medium.
    if (wrote != chunk) return STG_E_MEDIUMFULL;
    done += wrote;
  }
  ULARGE_INTEGER size{};
  size.QuadPart = image.size();
  // Setting the size cuts off the tail of a longer old image: 4096 bytes written over 6144 would
  // otherwise leave 2048 old bytes at the end.
  HRESULT hr = bytes_->SetSize(size);
  if (SUCCEEDED(hr)) hr = bytes_->Flush();
  return hr;
}

HRESULT CompoundDocument::Commit() {
  if (!Writable()) return STG_E_ACCESSDENIED;
  if (!dirty_ && written_) return S_OK;  // its place already holds this tree
  HRESULT hr;
  if (auto* global = dynamic_cast<HGlobalLockBytes*>(bytes_.Get())) {
    // Made in place in the block: no image beside it to copy from.
    try {
      hr = WriteCompoundFile(*root_, [global](size_t size) -> uint8_t* {
        if (StorageFaults::Take(StorageFaults::kCommit)) return nullptr;
        return global->Resize(size);
      });
    } catch (const std::bad_alloc&) {
      hr = STG_E_INSUFFICIENTMEMORY;
    }
  } else {
    // The image is made in memory the thread keeps from one commit to the
    // next (every byte of it is written each time), unless it grew large.
    thread_local std::vector<uint8_t> image;
    struct LetLargeGo {
      ~LetLargeGo() {
        if (image.capacity() > kKeptImageBytes) std::vector<uint8_t>().swap(image);
      }
    } letGo;
    try {
      hr = WriteCompoundFile(*root_, &image);
    } catch (const std::bad_alloc&) {
      hr = STG_E_INSUFFICIENTMEMORY;
    }
    if (SUCCEEDED(hr)) hr = Store(image);
  }
  if (SUCCEEDED(hr)) {
    dirty_ = false;
    written_ = true;
  }
  return hr;
}

// A direct document, or one without changes, has nothing to drop. Otherwise Load puts a new tree
// in place of root_, so entries that callers still hold from the old tree no longer belong to the
// document.
HRESULT CompoundDocument::Revert() {
  if (!Transacted() || !dirty_) return S_OK;
  return Load();
}

}  // namespace vq::storage
