#include "Platform/Storage/CompoundStorage.h"

#include "Platform/Win32/WideText.h"

#include <cstring>
#include <new>

namespace vq::storage {
namespace {

using vq::com::ComPtr;

class ElementEnum final : public vq::com::ComObject<IEnumSTATSTG> {
 public:
  ElementEnum(std::vector<std::shared_ptr<CompoundEntry>> items, DWORD mode) : items_(std::move(items)), mode_(mode) {}

  // Returns S_FALSE when fewer than count elements were delivered. A failing StatElement ends the
  // batch with next_ still on that element. The caller owns the names in the results and frees
  // them with CoTaskMemFree.
  HRESULT Next(ULONG count, STATSTG* out, ULONG* fetched) override {
    if (out == nullptr) return STG_E_INVALIDPOINTER;
    ULONG n = 0;
    while (n < count && next_ < items_.size()) {
      HRESULT hr = StatElement(*items_[next_], mode_, STATFLAG_DEFAULT, &out[n]);
      if (FAILED(hr)) break;
      ++n;
      ++next_;
    }
    if (fetched != nullptr) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    next_ = std::min(items_.size(), next_ + count);
    return next_ < items_.size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    next_ = 0;
    return S_OK;
  }
  // The copy continues from the same place and then moves independently.
  HRESULT Clone(IEnumSTATSTG** clone) override {
    if (clone == nullptr) return STG_E_INVALIDPOINTER;
    auto* copy = new (std::nothrow) ElementEnum(items_, mode_);
    if (copy == nullptr) return STG_E_INSUFFICIENTMEMORY;
    copy->next_ = next_;
    *clone = copy;
    return S_OK;
  }

 protected:
  void* FindInterface(REFIID iid) override {
    return (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IEnumSTATSTG)) ? static_cast<IUnknown*>(this)
                                                                                : nullptr;
  }

 private:
  std::vector<std::shared_ptr<CompoundEntry>> items_;
  DWORD mode_;
  // Index of the next element to return; equal to items_.size() at the end.
  size_t next_ = 0;
};

// Turns a caller's null-terminated name into a checked string. *out is written only on success.
HRESULT CheckName(LPCOLESTR name, std::u16string* out) {
  if (name == nullptr) return STG_E_INVALIDPOINTER;
  std::u16string text(name, VqWcsLen(name));
  if (!IsValidElementName(text)) return STG_E_INVALIDNAME;
  *out = std::move(text);
  return S_OK;
}

}  // namespace

HRESULT StatElement(const CompoundEntry& entry, DWORD mode, DWORD flags, STATSTG* stat) {
  if (stat == nullptr) return STG_E_INVALIDPOINTER;
  // Cleared first, so pwcsName is null when no name is wanted or its allocation fails.
  std::memset(stat, 0, sizeof(*stat));
  if ((flags & STATFLAG_NONAME) == 0) {
    // Room for the terminator as well: a two-character name takes 6 bytes.
    size_t bytes = (entry.name.size() + 1) * sizeof(OLECHAR);
    stat->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (stat->pwcsName == nullptr) return STG_E_INSUFFICIENTMEMORY;
    std::memcpy(stat->pwcsName, entry.name.c_str(), bytes);
  }
  stat->type = entry.isStorage ? STGTY_STORAGE : STGTY_STREAM;
  stat->cbSize.QuadPart = entry.isStorage ? 0 : entry.data.size();
  stat->mtime = entry.modified;
  stat->ctime = entry.created;
  stat->grfMode = mode;
  stat->clsid = entry.clsid;
  stat->grfStateBits = entry.stateBits;
  return S_OK;
}

// ---------------------------------------------------------------------------

CompoundStorage::CompoundStorage(std::shared_ptr<CompoundDocument> doc, std::shared_ptr<CompoundEntry> entry,
                                 bool isRoot)
    : doc_(std::move(doc)), entry_(std::move(entry)), isRoot_(isRoot) {}

// Releasing a sub-storage doesn't get here with isRoot_ set, so it writes nothing. A destructor
// can't return the result, so a caller who needs it must call Commit before the last release.
CompoundStorage::~CompoundStorage() {
  // A direct document keeps its changes without an explicit commit.
  if (isRoot_ && doc_->Writable() && !doc_->Transacted() && doc_->Dirty()) doc_->Commit();
}

HRESULT CompoundStorage::AddElement(LPCOLESTR name, DWORD mode, bool isStorage, std::shared_ptr<CompoundEntry>* added) {
  std::u16string text;
  HRESULT hr = CheckName(name, &text);
  if (FAILED(hr)) return hr;
  return AddChecked(std::move(text), mode, isStorage, added);
}

HRESULT CompoundStorage::AddChecked(std::u16string name, DWORD mode, bool isStorage,
                                    std::shared_ptr<CompoundEntry>* added) {
  if (!doc_->Writable()) return STG_E_ACCESSDENIED;
  if (entry_->Find(name)) {
    if ((mode & STGM_CREATE) == 0) return STG_E_FILEALREADYEXISTS;
    entry_->Remove(name);
  }
  try {
    auto created = std::make_shared<CompoundEntry>();
    created->name = std::move(name);
    created->isStorage = isStorage;
    entry_->Add(created);
    doc_->MarkDirty();
    *added = std::move(created);
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
  return S_OK;
}

HRESULT CompoundStorage::FindElement(LPCOLESTR name, DWORD mode, bool isStorage,
                                     std::shared_ptr<CompoundEntry>* found) {
  std::u16string text;
  HRESULT hr = CheckName(name, &text);
  if (FAILED(hr)) return hr;
  // STGM_READ is zero and can't be tested as a bit, so the check looks for either of the write
  // modes.
  if ((mode & (STGM_WRITE | STGM_READWRITE)) != 0 && !doc_->Writable()) return STG_E_ACCESSDENIED;
  std::shared_ptr<CompoundEntry> entry = entry_->Find(text);
  // An element of the other kind counts as missing: opening a storage as a stream gives
  // STG_E_FILENOTFOUND.
  if (!entry || entry->isStorage != isStorage) return STG_E_FILENOTFOUND;
  *found = std::move(entry);
  return S_OK;
}

// The result is set to null before anything can fail, so an error never leaves the caller a stale
// pointer. The reserved parameters are ignored.
HRESULT CompoundStorage::CreateStream(LPCOLESTR name, DWORD mode, DWORD, DWORD, IStream** stream) {
  if (stream == nullptr) return STG_E_INVALIDPOINTER;
  *stream = nullptr;
  std::shared_ptr<CompoundEntry> created;
  HRESULT hr = AddElement(name, mode, false, &created);
  if (FAILED(hr)) return hr;
  *stream = new (std::nothrow) CompoundStream(doc_, created);
  return *stream != nullptr ? S_OK : STG_E_INSUFFICIENTMEMORY;
}

HRESULT CompoundStorage::CreateStreamHolding(std::u16string name, DWORD mode, std::vector<uint8_t> data) {
  if (data.size() > 0xFFFFFFFFull) return STG_E_MEDIUMFULL;  // the format's stream size limit
  if (!IsValidElementName(name)) return STG_E_INVALIDNAME;
  std::shared_ptr<CompoundEntry> created;
  HRESULT hr = AddChecked(std::move(name), mode, false, &created);
  if (FAILED(hr)) return hr;
  created->data = std::move(data);
  return S_OK;
}

// Each call makes a new object starting at position 0, over the same bytes as other streams open
// on the element.
HRESULT CompoundStorage::OpenStream(LPCOLESTR name, void*, DWORD mode, DWORD, IStream** stream) {
  if (stream == nullptr) return STG_E_INVALIDPOINTER;
  *stream = nullptr;
  std::shared_ptr<CompoundEntry> found;
  HRESULT hr = FindElement(name, mode, false, &found);
  if (FAILED(hr)) return hr;
  *stream = new (std::nothrow) CompoundStream(doc_, found);
  return *stream != nullptr ? S_OK : STG_E_INSUFFICIENTMEMORY;
}

// The new object is not a root, so its Commit and Revert do nothing and its release doesn't write
// the document.
HRESULT CompoundStorage::CreateStorage(LPCOLESTR name, DWORD mode, DWORD, DWORD, IStorage** storage) {
  if (storage == nullptr) return STG_E_INVALIDPOINTER;
  *storage = nullptr;
  std::shared_ptr<CompoundEntry> created;
  HRESULT hr = AddElement(name, mode, true, &created);
  if (FAILED(hr)) return hr;
  *storage = new (std::nothrow) CompoundStorage(doc_, created, false);
  return *storage != nullptr ? S_OK : STG_E_INSUFFICIENTMEMORY;
}

HRESULT CompoundStorage::OpenStorage(LPCOLESTR name, IStorage*, DWORD mode, SNB, DWORD, IStorage** storage) {
  if (storage == nullptr) return STG_E_INVALIDPOINTER;
  *storage = nullptr;
  std::shared_ptr<CompoundEntry> found;
  HRESULT hr = FindElement(name, mode, true, &found);
  if (FAILED(hr)) return hr;
  *storage = new (std::nothrow) CompoundStorage(doc_, found, false);
  return *storage != nullptr ? S_OK : STG_E_INSUFFICIENTMEMORY;
}

HRESULT CompoundStorage::CopyTo(DWORD, const IID*, SNB, IStorage* dest) {
  if (dest == nullptr) return STG_E_INVALIDPOINTER;
  // Element by element through the destination's own interface.
  for (const auto& child : entry_->Children()) {
    if (child->isStorage) {
      ComPtr<IStorage> inner;
      HRESULT hr = dest->CreateStorage(child->name.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                       inner.Out());
      if (FAILED(hr)) return hr;
      CompoundStorage from(doc_, child, false);
      from.AddRef();  // lives on the stack: keep the count above zero
      hr = from.CopyTo(0, nullptr, nullptr, inner.Get());
      if (SUCCEEDED(hr)) hr = inner->SetClass(child->clsid);
      if (FAILED(hr)) return hr;
    } else {
      ComPtr<IStream> stream;
      HRESULT hr = dest->CreateStream(child->name.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                      stream.Out());
      ULONG wrote = 0;
      if (SUCCEEDED(hr) && !child->data.empty())
        hr = stream->Write(child->data.data(), static_cast<ULONG>(child->data.size()), &wrote);
      if (FAILED(hr)) return hr;
    }
  }
  return dest->SetClass(entry_->clsid);
}

// The flags are ignored. On a sub-storage success means only that there was nothing to do here;
// the data reaches the file when the root commits.
HRESULT CompoundStorage::Commit(DWORD) {
  if (!isRoot_) return S_OK;  // sub-storages go with their document
  if (!doc_->Writable()) return STG_E_ACCESSDENIED;
  return doc_->Commit();
}

HRESULT CompoundStorage::Revert() { return isRoot_ ? doc_->Revert() : S_OK; }

HRESULT CompoundStorage::EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** elements) {
  if (elements == nullptr) return STG_E_INVALIDPOINTER;
  *elements = new (std::nothrow) ElementEnum(entry_->Children(), doc_->Mode());
  return *elements != nullptr ? S_OK : STG_E_INSUFFICIENTMEMORY;
}

HRESULT CompoundStorage::DestroyElement(LPCOLESTR name) {
  std::u16string text;
  HRESULT hr = CheckName(name, &text);
  if (FAILED(hr)) return hr;
  if (!doc_->Writable()) return STG_E_ACCESSDENIED;
  // Streams and storages open on the removed element keep its entry through their own pointers,
  // but later changes to it are no longer part of this tree.
  if (!entry_->Remove(text)) return STG_E_FILENOTFOUND;
  doc_->MarkDirty();
  return S_OK;
}

HRESULT CompoundStorage::RenameElement(LPCOLESTR oldName, LPCOLESTR newName) {
  std::u16string from;
  std::u16string to;
  HRESULT hr = CheckName(oldName, &from);
  if (SUCCEEDED(hr)) hr = CheckName(newName, &to);
  if (FAILED(hr)) return hr;
  if (!doc_->Writable()) return STG_E_ACCESSDENIED;
  if (!entry_->Find(from)) return STG_E_FILENOTFOUND;
  if (entry_->Find(to) && CompareElementNames(from, to) != 0) return STG_E_FILEALREADYEXISTS;
  entry_->Rename(from, to);
  doc_->MarkDirty();
  return S_OK;
}

HRESULT CompoundStorage::SetClass(REFCLSID clsid) {
  if (!doc_->Writable()) return STG_E_ACCESSDENIED;
  entry_->clsid = clsid;
  doc_->MarkDirty();
  return S_OK;
}

// Only bits set in mask change. State 0x0F with bits 0x30 and mask 0x3C keeps 0x03, takes 0x30 and
// becomes 0x33.
HRESULT CompoundStorage::SetStateBits(DWORD bits, DWORD mask) {
  if (!doc_->Writable()) return STG_E_ACCESSDENIED;
  entry_->stateBits = (entry_->stateBits & ~mask) | (bits & mask);
  doc_->MarkDirty();
  return S_OK;
}

HRESULT CompoundStorage::Stat(STATSTG* stat, DWORD flags) {
  HRESULT hr = StatElement(*entry_, doc_->Mode(), flags, stat);
  // The root reports an empty name. The string is still allocated and the caller still has to free
  // it; it is null under STATFLAG_NONAME.
  if (SUCCEEDED(hr) && isRoot_ && stat->pwcsName != nullptr) stat->pwcsName[0] = 0;
  return hr;
}

// ---------------------------------------------------------------------------

CompoundStream::CompoundStream(std::shared_ptr<CompoundDocument> doc, std::shared_ptr<CompoundEntry> entry)
    : doc_(std::move(doc)), entry_(std::move(entry)) {}

// Reading at or past the end is a success with 0 bytes, and so is a short read: 5 bytes asked for
// at position 8 of 10 give 2. Callers must check *read to notice the end.
HRESULT CompoundStream::Read(void* data, ULONG size, ULONG* read) {
  if (read != nullptr) *read = 0;
  if (data == nullptr && size != 0) return STG_E_INVALIDPOINTER;
  const std::vector<uint8_t>& bytes = entry_->data;
  if (position_ >= bytes.size()) return S_OK;
  size_t take = std::min<uint64_t>(bytes.size() - position_, size);
  std::memcpy(data, bytes.data() + position_, take);
  position_ += take;
  if (read != nullptr) *read = static_cast<ULONG>(take);
  return S_OK;
}

// Writes everything or nothing; a refused write leaves data and position as they were.
HRESULT CompoundStream::Write(const void* data, ULONG size, ULONG* written) {
  if (written != nullptr) *written = 0;
  if (data == nullptr && size != 0) return STG_E_INVALIDPOINTER;
  if (!doc_->Writable()) return STG_E_ACCESSDENIED;
  std::vector<uint8_t>& bytes = entry_->data;
  // Computed in 64 bits. Seek keeps position_ within the signed range, so adding a 32-bit size
  // can't wrap.
  uint64_t end = position_ + size;
  if (end > 0xFFFFFFFFull) return STG_E_MEDIUMFULL;  // the format's stream size limit
  try {
    // Growing fills with zeros, which covers the gap after a seek past the end: 10 bytes written
    // at 100 into a 40-byte stream give 110 bytes, with 40 to 99 zero.
    if (end > bytes.size()) bytes.resize(static_cast<size_t>(end));
  } catch (const std::bad_alloc&) {
    return STG_E_MEDIUMFULL;
  }
  if (size != 0) std::memcpy(bytes.data() + position_, data, size);
  position_ = end;
  doc_->MarkDirty();
  if (written != nullptr) *written = size;
  return S_OK;
}

HRESULT CompoundStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  int64_t base;
  if (origin == STREAM_SEEK_SET)
    base = 0;
  else if (origin == STREAM_SEEK_CUR)
    base = static_cast<int64_t>(position_);
  else if (origin == STREAM_SEEK_END)
    base = static_cast<int64_t>(entry_->data.size());
  else
    return STG_E_INVALIDFUNCTION;
  int64_t target = base + move.QuadPart;
  if (target < 0) return STG_E_INVALIDFUNCTION;
  position_ = static_cast<uint64_t>(target);
  if (newPosition != nullptr) newPosition->QuadPart = position_;
  return S_OK;
}

// Cuts the data or extends it with zeros. The position stays put, so after a cut it may lie past
// the end, where Read returns 0 bytes.
HRESULT CompoundStream::SetSize(ULARGE_INTEGER size) {
  if (!doc_->Writable()) return STG_E_ACCESSDENIED;
  if (size.QuadPart > 0xFFFFFFFFull) return STG_E_MEDIUMFULL;
  try {
    entry_->data.resize(static_cast<size_t>(size.QuadPart));
  } catch (const std::bad_alloc&) {
    return STG_E_MEDIUMFULL;
  }
  doc_->MarkDirty();
  return S_OK;
}

HRESULT CompoundStream::CopyTo(IStream* dest, ULARGE_INTEGER size, ULARGE_INTEGER* read, ULARGE_INTEGER* written) {
  if (dest == nullptr) return STG_E_INVALIDPOINTER;
  const std::vector<uint8_t>& bytes = entry_->data;
  // Past the end the subtraction would wrap to a huge count, hence the explicit 0.
  uint64_t left = position_ < bytes.size() ? bytes.size() - position_ : 0;
  // A size larger than the rest means "copy to the end". The later cast to ULONG holds because
  // Write and SetSize keep streams within 32 bits.
  uint64_t take = std::min<uint64_t>(left, size.QuadPart);
  ULONG wrote = 0;
  HRESULT hr = take != 0 ? dest->Write(bytes.data() + position_, static_cast<ULONG>(take), &wrote) : S_OK;
  position_ += take;
  if (read != nullptr) read->QuadPart = take;
  if (written != nullptr) written->QuadPart = wrote;
  return hr;
}

HRESULT CompoundStream::Stat(STATSTG* stat, DWORD flags) { return StatElement(*entry_, doc_->Mode(), flags, stat); }

// The clone shares the bytes, so writes through either are seen by both. It starts at the current
// position, and from then on the two positions are separate.
HRESULT CompoundStream::Clone(IStream** clone) {
  if (clone == nullptr) return STG_E_INVALIDPOINTER;
  auto* copy = new (std::nothrow) CompoundStream(doc_, entry_);
  if (copy == nullptr) return STG_E_INSUFFICIENTMEMORY;
  copy->position_ = position_;
  *clone = copy;
  return S_OK;
}

}  // namespace vq::storage
