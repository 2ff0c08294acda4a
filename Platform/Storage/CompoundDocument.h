// One open compound file: its element tree in memory and where it lives (a
// byte array or a file). Commit writes the whole tree back; a transacted
// document writes only then, a direct one also when its root is released.
#pragma once

#include "Platform/Com/ComPtr.h"
#include "Platform/Storage/CompoundEntry.h"
#include "Platform/Storage/StorageTypes.h"

#include <memory>
#include <string>

namespace vq::storage {

class CompoundDocument {
 public:
  // A new, empty document written at once to its place.
  static HRESULT Create(ILockBytes* bytes, DWORD mode, std::shared_ptr<CompoundDocument>* out);
  static HRESULT Create(const std::u16string& path, DWORD mode, std::shared_ptr<CompoundDocument>* out);
  // An existing document read from its place.
  static HRESULT Open(ILockBytes* bytes, DWORD mode, std::shared_ptr<CompoundDocument>* out);
  static HRESULT Open(const std::u16string& path, DWORD mode, std::shared_ptr<CompoundDocument>* out);

  const std::shared_ptr<CompoundEntry>& Root() const { return root_; }
  DWORD Mode() const { return mode_; }
  bool Writable() const { return (mode_ & (STGM_WRITE | STGM_READWRITE)) != 0; }
  bool Transacted() const { return (mode_ & STGM_TRANSACTED) != 0; }
  void MarkDirty() { dirty_ = true; }
  bool Dirty() const { return dirty_; }

  HRESULT Commit();
  // Drops the changes since the last commit (transacted documents).
  HRESULT Revert();

 private:
  HRESULT Load();
  HRESULT Store(const std::vector<uint8_t>& image);

  vq::com::ComPtr<ILockBytes> bytes_;
  std::u16string path_;
  DWORD mode_ = 0;
  bool dirty_ = false;
  bool written_ = false;  // the place holds the tree as of the last commit
  std::shared_ptr<CompoundEntry> root_;
};

}  // namespace vq::storage
