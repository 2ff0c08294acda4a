/*
 * Creates and releases reference-counted reply buffers; the block and its bytes are separate
 * allocations that end together with the last reference.
 */
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/ReplyBlock.h"

#include <cstring>
#include <new>

#include "Platform/Win32/Interlocked.h"

namespace {
constexpr size_t kSlack = 32;
}

ReplyBlock* CreateReplyBlock(const void* bytes, DWORD size) {
  BYTE* data = new (std::nothrow) BYTE[static_cast<size_t>(size) + kSlack]();
  if (data == nullptr) return nullptr;
  ReplyBlock* block = new (std::nothrow) ReplyBlock{data, size, 1, false};
  if (block == nullptr) {
    delete[] data;
    return nullptr;
  }
  // The whole buffer was zeroed at allocation, so at least 32 zero bytes follow the copied data.
  if (size > 0 && bytes != nullptr) std::memcpy(data, bytes, size);
  return block;
}

void ReleaseReplyBlock(ReplyBlock* block) {
  if (block == nullptr) return;
  if (InterlockedDecrement(&block->refs) != 0) return;
  if (!block->notOwned) delete[] block->data;
  delete block;
}
