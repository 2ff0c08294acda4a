#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/ReplyBlock.h"

#include <cstring>
#include <new>

#include "Platform/Win32/Interlocked.h"

namespace {
constexpr size_t kSlack = 32;
}

ReplyBlock* CreateReplyBlock(const void* bytes, DWORD size) {
  std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[static_cast<size_t>(size) + kSlack]());
  if (data == nullptr) return nullptr;
  std::unique_ptr<ReplyBlock> block(new (std::nothrow) ReplyBlock{data.get(), size, 1, false});
  if (block == nullptr) return nullptr;
  if (size > 0 && bytes != nullptr) std::memcpy(data.get(), bytes, size);
  // From here the block owns its data until its last reference goes.
  data.release();
  return block.release();
}

void ReleaseReplyBlock(ReplyBlock* block) {
  if (block == nullptr) return;
  if (InterlockedDecrement(&block->refs) != 0) return;
  std::unique_ptr<ReplyBlock> owned(block);
  std::unique_ptr<BYTE[]> data(owned->notOwned ? nullptr : owned->data);
}
