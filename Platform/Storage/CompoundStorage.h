// IStorage and IStream over the element tree of an open compound document.
#pragma once

#include "Platform/Com/ComObject.h"
#include "Platform/Storage/CompoundDocument.h"

namespace vq::storage {

class CompoundStorage final : public vq::com::ComObject<IStorage> {
 public:
  // isRoot: this storage stands for the whole document (its Commit writes
  // the document; releasing a direct, changed document writes it too).
  CompoundStorage(std::shared_ptr<CompoundDocument> doc, std::shared_ptr<CompoundEntry> entry, bool isRoot);
  ~CompoundStorage() override;

  HRESULT CreateStream(LPCOLESTR name, DWORD mode, DWORD, DWORD, IStream** stream) override;
  HRESULT OpenStream(LPCOLESTR name, void*, DWORD mode, DWORD, IStream** stream) override;
  HRESULT CreateStorage(LPCOLESTR name, DWORD mode, DWORD, DWORD, IStorage** storage) override;
  HRESULT OpenStorage(LPCOLESTR name, IStorage*, DWORD mode, SNB, DWORD, IStorage** storage) override;
  HRESULT CopyTo(DWORD excludeIidCount, const IID* excludeIids, SNB exclude, IStorage* dest) override;
  HRESULT Commit(DWORD flags) override;
  HRESULT Revert() override;
  HRESULT EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** elements) override;
  HRESULT DestroyElement(LPCOLESTR name) override;
  HRESULT RenameElement(LPCOLESTR oldName, LPCOLESTR newName) override;
  HRESULT SetClass(REFCLSID clsid) override;
  HRESULT SetStateBits(DWORD bits, DWORD mask) override;
  HRESULT Stat(STATSTG* stat, DWORD flags) override;

  // CreateStream and one Write of data in a single step: the new stream
  // takes the bytes over without a copy and without a stream object.
  // The name is taken over too.
  HRESULT CreateStreamHolding(std::u16string name, DWORD mode, std::vector<uint8_t> data);

 protected:
  void* FindInterface(REFIID iid) override {
    return (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IStorage)) ? static_cast<IUnknown*>(this) : nullptr;
  }

 private:
  // Adds a new element of that name (replacing one only under STGM_CREATE)
  // in a writable document.
  HRESULT AddElement(LPCOLESTR name, DWORD mode, bool isStorage, std::shared_ptr<CompoundEntry>* added);
  // The same for a name already checked.
  HRESULT AddChecked(std::u16string name, DWORD mode, bool isStorage, std::shared_ptr<CompoundEntry>* added);
  // The element of that name and kind; opening it for writing needs a
  // writable document.
  HRESULT FindElement(LPCOLESTR name, DWORD mode, bool isStorage, std::shared_ptr<CompoundEntry>* found);

  std::shared_ptr<CompoundDocument> doc_;
  std::shared_ptr<CompoundEntry> entry_;
  bool isRoot_;
};

class CompoundStream final : public vq::com::ComObject<IStream> {
 public:
  CompoundStream(std::shared_ptr<CompoundDocument> doc, std::shared_ptr<CompoundEntry> entry);

  HRESULT Read(void* data, ULONG size, ULONG* read) override;
  HRESULT Write(const void* data, ULONG size, ULONG* written) override;
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  HRESULT SetSize(ULARGE_INTEGER size) override;
  HRESULT CopyTo(IStream* dest, ULARGE_INTEGER size, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override;
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT Stat(STATSTG* stat, DWORD flags) override;
  HRESULT Clone(IStream** clone) override;

 protected:
  void* FindInterface(REFIID iid) override {
    return (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IStream)) ? static_cast<IUnknown*>(this) : nullptr;
  }

 private:
  std::shared_ptr<CompoundDocument> doc_;
  std::shared_ptr<CompoundEntry> entry_;
  uint64_t position_ = 0;
};

// Fills stat for an element (its name copied with CoTaskMemAlloc unless
// STATFLAG_NONAME).
HRESULT StatElement(const CompoundEntry& entry, DWORD mode, DWORD flags, STATSTG* stat);

}  // namespace vq::storage
