// The mail store's allocator: one MAPIAllocateBuffer block owns every block
// chained to it by MAPIAllocateMore, and MAPIFreeBuffer on it frees them all.
#pragma once

#include "Platform/Mapi/MapiInterfaces.h"

HRESULT MAPIAllocateBuffer(ULONG size, void** buffer);
HRESULT MAPIAllocateMore(ULONG size, void* parent, void** buffer);
ULONG MAPIFreeBuffer(void* buffer);

// Frees a row set of QueryRows: each row's values, then the set.
void FreeProws(LPSRowSet rows);

// The process's task allocator (never null here: the stand-in always has one).
LPMALLOC MAPIGetDefaultMalloc();

namespace vq::mapi {

// A block as MAPIAllocateBuffer gives it, its bytes not cleared: for a
// caller that writes all of them at once.
HRESULT AllocateUncleared(ULONG size, void** buffer);

// Makes MAPIAllocateBuffer and MAPIAllocateMore refuse after `allowed`
// further successful calls (-1: never refuse), so tests reach the
// out-of-memory paths.
void FailAllocationsAfter(long allowed);
// Makes MAPIGetDefaultMalloc answer null while set.
void SetDefaultMallocMissing(bool missing);

}  // namespace vq::mapi
