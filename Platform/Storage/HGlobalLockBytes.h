// A byte array over a movable global memory block. Writes past the end grow
// the block; the size is the block's size at creation, then what SetSize
// and the writes make it.
#pragma once

#include "Platform/Com/ComObject.h"
#include "Platform/Storage/StorageTypes.h"

namespace vq::storage {

class HGlobalLockBytes final : public vq::com::ComObject<ILockBytes> {
 public:
  HGlobalLockBytes(HGLOBAL memory, bool deleteOnRelease);
  ~HGlobalLockBytes() override;

  HRESULT ReadAt(ULARGE_INTEGER offset, void* data, ULONG size, ULONG* read) override;
  HRESULT WriteAt(ULARGE_INTEGER offset, const void* data, ULONG size, ULONG* written) override;
  HRESULT Flush() override { return S_OK; }
  HRESULT SetSize(ULARGE_INTEGER size) override;
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG* stat, DWORD flags) override;

  HGLOBAL Memory() const { return memory_; }
  // Makes the array size bytes long without clearing them, for a caller
  // that writes every one: their memory, or null when the block cannot grow.
  uint8_t* Resize(size_t size);

 protected:
  void* FindInterface(REFIID iid) override {
    return (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ILockBytes)) ? static_cast<IUnknown*>(this) : nullptr;
  }

 private:
  HGLOBAL memory_;
  bool deleteOnRelease_;
};

}  // namespace vq::storage
