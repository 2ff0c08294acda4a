#include "Platform/Storage/HGlobalLockBytes.h"

#include <cstring>

namespace vq::storage {

HGlobalLockBytes::HGlobalLockBytes(HGLOBAL memory, bool deleteOnRelease)
    : memory_(memory), deleteOnRelease_(deleteOnRelease) {}

HGlobalLockBytes::~HGlobalLockBytes() {
  if (deleteOnRelease_) GlobalFree(memory_);
}

HRESULT HGlobalLockBytes::ReadAt(ULARGE_INTEGER offset, void* data, ULONG size, ULONG* read) {
  if (read != nullptr) *read = 0;
  if (data == nullptr && size != 0) return STG_E_INVALIDPOINTER;
  size_t have = GlobalSize(memory_);
  // Reading at or past the end succeeds with a count of 0, and a read across the end is cut short:
  // 10 bytes at offset 95 of 100 give 5.
  if (offset.QuadPart >= have) return S_OK;
  size_t take = have - static_cast<size_t>(offset.QuadPart);
  if (take > size) take = size;
  std::memcpy(data, static_cast<uint8_t*>(GlobalLock(memory_)) + offset.QuadPart, take);
  if (read != nullptr) *read = static_cast<ULONG>(take);
  return S_OK;
}

HRESULT HGlobalLockBytes::WriteAt(ULARGE_INTEGER offset, const void* data, ULONG size, ULONG* written) {
  if (written != nullptr) *written = 0;
  if (data == nullptr && size != 0) return STG_E_INVALIDPOINTER;
  uint64_t end = offset.QuadPart + size;
  if (end < offset.QuadPart || end > SIZE_MAX / 2) return STG_E_MEDIUMFULL;
  if (end > GlobalSize(memory_)) {
    // Only a gap before the written bytes is cleared: they are copied in
    // at once.
    const size_t have = GlobalSize(memory_);
    if (offset.QuadPart > have &&
        GlobalReAlloc(memory_, static_cast<size_t>(offset.QuadPart), GMEM_ZEROINIT) == nullptr)
      return STG_E_MEDIUMFULL;
    if (GlobalReAlloc(memory_, static_cast<size_t>(end), 0) == nullptr) return STG_E_MEDIUMFULL;
  }
  std::memcpy(static_cast<uint8_t*>(GlobalLock(memory_)) + offset.QuadPart, data, size);
  if (written != nullptr) *written = size;
  return S_OK;
}

HRESULT HGlobalLockBytes::SetSize(ULARGE_INTEGER size) {
  if (size.QuadPart > SIZE_MAX / 2) return STG_E_MEDIUMFULL;
  if (GlobalReAlloc(memory_, static_cast<size_t>(size.QuadPart), GMEM_ZEROINIT) == nullptr) return STG_E_MEDIUMFULL;
  return S_OK;
}

uint8_t* HGlobalLockBytes::Resize(size_t size) {
  if (size > SIZE_MAX / 2 || GlobalReAlloc(memory_, size, 0) == nullptr) return nullptr;
  return static_cast<uint8_t*>(GlobalLock(memory_));
}

HRESULT HGlobalLockBytes::Stat(STATSTG* stat, DWORD) {
  if (stat == nullptr) return STG_E_INVALIDPOINTER;
  std::memset(stat, 0, sizeof(*stat));
  stat->type = STGTY_LOCKBYTES;
  stat->cbSize.QuadPart = GlobalSize(memory_);
  return S_OK;
}

}  // namespace vq::storage
