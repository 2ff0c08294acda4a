#include "Platform/Win32/VirtualMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "Platform/Win32/FileApi.h"

namespace {

struct AllocState {
  std::mutex lock;
  std::unordered_map<void*, size_t> sizes;
  unsigned okBeforeFailure = 0;
  unsigned failures = 0;
};

AllocState& State() {
  static AllocState s;
  return s;
}

// MEM_RESET of whole pages inside a live allocation: their bytes are of no
// more interest, so they leave the resident set (read again, they are zero).
LPVOID ResetPages(LPVOID address, SIZE_T size) {
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t start = reinterpret_cast<uintptr_t>(address);
  const uintptr_t first = (start + page - 1) & ~(page - 1);
  const uintptr_t end = (start + size) & ~(page - 1);
  if (end > first && ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return address;
}

}  // namespace

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect) {
  if (address != nullptr && size != 0 && allocationType == MEM_RESET) return ResetPages(address, size);
  if (address != nullptr || size == 0 || (allocationType & MEM_COMMIT) == 0 || protect != PAGE_READWRITE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  AllocState& s = State();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.failures > 0) {
      if (s.okBeforeFailure > 0) {
        --s.okBeforeFailure;
      } else {
        --s.failures;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
      }
    }
  }
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(s.lock);
  s.sizes[p] = size;
  return p;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType) {
  if (address == nullptr || size != 0 || freeType != MEM_RELEASE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  AllocState& s = State();
  size_t length;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.sizes.find(address);
    if (it == s.sizes.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    length = it->second;
    // The entry goes before the unmapping: once unmapped, the address can be handed to another
    // thread, whose new entry a late erase would remove.
    s.sizes.erase(it);
  }
  ::munmap(address, length);
  return TRUE;
}

namespace vqtest {

void FailVirtualAlloc(unsigned okCount, unsigned failCount) {
  AllocState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.okBeforeFailure = okCount;
  s.failures = failCount;
}

void ClearVirtualAllocFaults() { FailVirtualAlloc(0, 0); }

size_t LiveVirtualAllocations() {
  AllocState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.sizes.size();
}

}  // namespace vqtest
