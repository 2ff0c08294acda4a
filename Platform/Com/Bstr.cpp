/*
 * Makes and frees BSTRs. Every allocation goes through AllocBytes, so the size limit, the injected
 * failures and the layout are the same for all of them. The Sys calls report failure by null or
 * FALSE, while AllocBstr throws.
 */
#include "Platform/Com/Bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "Platform/Com/ComFaults.h"
#include "Platform/Win32/WideText.h"

namespace {

// Layout: [uint32 byte length][bytes][two zero bytes].
BSTR AllocBytes(const void* bytes, size_t byteLength) {
  if (byteLength > std::numeric_limits<uint32_t>::max() - 8) return nullptr;
  // Comes after the size check, so a refused length does not use up a counted allocation.
  if (vq::com::ComFaults::TakeAllocationFailure()) return nullptr;
  char* block = static_cast<char*>(std::malloc(sizeof(uint32_t) + byteLength + 2));
  if (!block) return nullptr;
  uint32_t length = static_cast<uint32_t>(byteLength);
  // "ab" takes 10 bytes: the length 4, four bytes of text and two zeros. The returned pointer is 4
  // bytes into the block, which is why freeing must go through BlockOf.
  std::memcpy(block, &length, sizeof(length));
  if (bytes) {
    std::memcpy(block + sizeof(uint32_t), bytes, byteLength);
  } else {
    std::memset(block + sizeof(uint32_t), 0, byteLength);
  }
  block[sizeof(uint32_t) + byteLength] = 0;
  block[sizeof(uint32_t) + byteLength + 1] = 0;
  return reinterpret_cast<BSTR>(block + sizeof(uint32_t));
}

char* BlockOf(BSTR text) { return reinterpret_cast<char*>(text) - sizeof(uint32_t); }

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return AllocBytes(text, VqWcsLen(text) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT count) { return AllocBytes(text, size_t(count) * sizeof(OLECHAR)); }

BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength) { return AllocBytes(bytes, byteLength); }

INT SysReAllocString(BSTR* target, const OLECHAR* text) {
  if (!target) return FALSE;
  // Copied before the old text is freed, so text may point into *target, and a failure leaves
  // *target as it was.
  BSTR copy = SysAllocString(text);
  if (text && !copy) return FALSE;
  SysFreeString(*target);
  *target = copy;
  return TRUE;
}

void SysFreeString(BSTR text) {
  if (text) std::free(BlockOf(text));
}

UINT SysStringByteLen(BSTR text) {
  if (!text) return 0;
  uint32_t length;
  std::memcpy(&length, BlockOf(text), sizeof(length));
  return length;
}

// The division drops an odd byte: 5 bytes are 2 units.
UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

namespace vq::com {

BSTR AllocBstr(std::u16string_view text) {
  if (text.size() > std::numeric_limits<UINT>::max() / 2) throw ComError(E_OUTOFMEMORY);
  BSTR value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!value) throw ComError(E_OUTOFMEMORY);
  return value;
}

}  // namespace vq::com
