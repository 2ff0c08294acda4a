// A shared buffer holding one reply: freed when its last holder releases it.
#pragma once

#include <cstddef>
#include <memory>

#include "Platform/Win32/WinTypes.h"

struct ReplyBlock {
  BYTE* data;  // allocated with 32 bytes more than size, zeroed
  DWORD size;
  volatile LONG refs;  // 1 at creation
  bool notOwned;       // the data is freed only when this is false
};

// A block with a copy of size bytes (count 1), or null when memory is short.
ReplyBlock* CreateReplyBlock(const void* bytes, DWORD size);
// Drops one reference; at 0 frees the data (unless not owned) and the block.
void ReleaseReplyBlock(ReplyBlock* block);

// Holds one reference to a block and drops it when it goes.
struct ReplyBlockRelease {
  void operator()(ReplyBlock* block) const { ReleaseReplyBlock(block); }
};
using ReplyBlockPtr = std::unique_ptr<ReplyBlock, ReplyBlockRelease>;
