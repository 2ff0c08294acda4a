// A mail message kept in a storage as a message file: opening reads what
// the storage holds, SaveChanges writes the message back into it.
#pragma once

#include "Platform/Mapi/MapiInterfaces.h"
#include "Platform/Storage/StorageTypes.h"

typedef HRESULT (*LPALLOCATEBUFFER)(ULONG size, void** buffer);
typedef HRESULT (*LPALLOCATEMORE)(ULONG size, void* parent, void** buffer);
typedef ULONG (*LPFREEBUFFER)(void* buffer);
typedef void MSGCALLRELEASE(ULONG callerData, LPMESSAGE message);
struct MSGSESS;
typedef MSGSESS* LPMSGSESS;

// SaveChanges writes into the storage without committing it.
#define IMSG_NO_ISTG_COMMIT 0x00000010u

// The message on storage (a new, empty one when the storage holds none).
// The allocator functions must be given; flags: MAPI_UNICODE,
// IMSG_NO_ISTG_COMMIT. MAPI_E_CORRUPT_DATA for a storage that holds a
// damaged message.
HRESULT OpenIMsgOnIStg(LPMSGSESS session, LPALLOCATEBUFFER allocateBuffer, LPALLOCATEMORE allocateMore,
                       LPFREEBUFFER freeBuffer, LPMALLOC malloc, void* support, LPSTORAGE storage,
                       MSGCALLRELEASE* callRelease, ULONG callerData, ULONG flags, LPMESSAGE* message);
