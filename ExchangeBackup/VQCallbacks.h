// Callback functions that cross module boundaries. Contexts are
// pointer-sized; results are 32-bit codes.
#pragma once

#include "Platform/Win32/WinTypes.h"

// The host's callback: one 1280-byte request record and a reply record of
// the same size, with the context the host passed to SetCallBack.
typedef DWORD (*VQHostCallback)(const void* request, DWORD requestSize, void* reply, DWORD replySize, void* context);

// The image callback: (context, message id, 1092-byte payload).
typedef DWORD (*VQImageCallback)(void* context, DWORD messageId, void* payload);

// The tick callback of the Dravix module: the context and four further
// values, which the plug-in ignores.
typedef DWORD (*VQTickCallback)(void* context, DWORD a, DWORD b, DWORD c, DWORD d);

// Progress of the Korrel module's image copy.
typedef DWORD (*VQCopyProgressCallback)(void* context, DWORD percent);

// Size of the image callback's payload and of the host message record.
enum : DWORD { kVqCallbackPayloadSize = 1092, kVqHostRecordSize = 1280 };
