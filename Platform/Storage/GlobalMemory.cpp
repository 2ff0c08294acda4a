/*
 * Keeps movable global memory on the C heap: a handle is the address of a small header, and the
 * bytes sit in a separate allocation that the header owns. GlobalReAlloc can therefore move the
 * bytes while the handle stays the same, but a pointer taken from GlobalLock may be stale after a
 * call that grows the block.
 */
#include "Platform/Storage/StorageTypes.h"

#include <cstdlib>
#include <cstring>

namespace {

// A movable block: its bytes, the size the caller sees and the memory held.
// Shrinking keeps the memory, so a block that is sized down and up again is
// not reallocated.
struct GlobalBlock {
  uint8_t* data;
  size_t size;
  size_t capacity;
  UINT flags;
};

GlobalBlock* BlockOf(HGLOBAL memory) { return static_cast<GlobalBlock*>(memory); }

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, size_t size) {
  GlobalBlock* block = static_cast<GlobalBlock*>(std::malloc(sizeof(GlobalBlock)));
  if (block == nullptr) return nullptr;
  // An empty block still gets one byte, so a null result here can only mean failure.
  block->data = static_cast<uint8_t*>(std::calloc(size == 0 ? 1 : size, 1));
  if (block->data == nullptr) {
    std::free(block);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  block->size = size;
  block->capacity = size == 0 ? 1 : size;
  block->flags = flags;
  return block;
}

HGLOBAL GlobalReAlloc(HGLOBAL memory, size_t size, UINT flags) {
  GlobalBlock* block = BlockOf(memory);
  if (block == nullptr) return nullptr;
  if (size > block->capacity) {
    // A failed realloc leaves the old buffer alone, so the block stays usable.
    uint8_t* grown = static_cast<uint8_t*>(std::realloc(block->data, size));
    if (grown == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    block->data = grown;
    block->capacity = size;
  }
  // Starts at the old size, since a shrink leaves old bytes behind: 100 down to 40, then up to 80,
  // clears bytes 40 to 79.
  if (size > block->size && (flags & GMEM_ZEROINIT) != 0) std::memset(block->data + block->size, 0, size - block->size);
  block->size = size;
  return memory;
}

size_t GlobalSize(HGLOBAL memory) { return memory != nullptr ? BlockOf(memory)->size : 0; }

void* GlobalLock(HGLOBAL memory) { return memory != nullptr ? BlockOf(memory)->data : nullptr; }

BOOL GlobalUnlock(HGLOBAL memory) { return FALSE; }

HGLOBAL GlobalFree(HGLOBAL memory) {
  GlobalBlock* block = BlockOf(memory);
  if (block != nullptr) {
    std::free(block->data);
    std::free(block);
  }
  return nullptr;
}

void* CoTaskMemAlloc(size_t size) { return std::malloc(size == 0 ? 1 : size); }

void CoTaskMemFree(void* block) { std::free(block); }
