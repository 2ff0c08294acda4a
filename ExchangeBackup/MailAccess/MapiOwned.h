// Owners of the mail store's allocations: a row set (freed by FreeProws) and
// a block of MAPIAllocateBuffer (freed by MAPIFreeBuffer, with the blocks
// chained to it).
#pragma once

#include <memory>

#include "Platform/Mapi/MapiAlloc.h"

namespace vq::mail {

struct RowSetFree {
  void operator()(SRowSet* rows) const { FreeProws(rows); }
};

struct MapiBufferFree {
  void operator()(void* block) const { MAPIFreeBuffer(block); }
};

using RowSetPtr = std::unique_ptr<SRowSet, RowSetFree>;

template <class T>
using MapiBufferPtr = std::unique_ptr<T, MapiBufferFree>;

}  // namespace vq::mail
