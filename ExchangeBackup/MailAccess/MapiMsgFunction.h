// The .msg functions of the mail layer: a message written as a .msg
// compound file into a byte array over the reused 100 MiB block or into a
// file, and a .msg file or buffer read back into a new message of a folder.
//
// Every function writes its failure line through WriteMailLog and answers a
// result, never an exception.
#pragma once

#include "Platform/Mapi/MapiInterfaces.h"
#include "Platform/Storage/StorageTypes.h"

#include <cstdint>

class IMapiBuffer;

namespace MapiFunction {

// Modes of the four compound-file calls.
constexpr DWORD kSaveFileMode = 0x11002;         // transacted, create, read-write
constexpr DWORD kSaveByteArrayMode = 0x8001012;  // simple, create, share-exclusive, read-write
constexpr DWORD kLoadFileMode = 0x10002;         // transacted, read-write
constexpr DWORD kLoadByteArrayMode = 0x8000010;  // simple, share-exclusive, read

// The .msg memory block: 100 MiB of movable, zero-filled memory, allocated
// on first use and never freed.
constexpr size_t kMsgBlockSize = 0x6400000;
HGLOBAL MsgMemoryBlock();

// What the two saves give.
enum MsgSaveResult {
  kMsgSaved = 0,
  kMsgNoMessage = -1,  // no message, or the commit failed
  kMsgNoAllocator = -2,
  kMsgNoByteArray = -3,  // or no compound file on it
  kMsgNotOnStorage = -4,
  kMsgNoClassId = -5,
  kMsgNotCopied = -6,
};

// A MsgSaveResult. The byte array is in *bytes as soon as it exists, also
// when a later step fails.
int SaveIMessage2ILockBytes(IMessage* message, ILockBytes** bytes);
// As SaveIMessage2ILockBytes, into a new .msg file at path (replacing one
// that is there); the file is removed again when a step after its creation
// fails.
int SaveIMessageToFile(IMessage* message, const char16_t* path);
// A new message of folder (saved, open) with the stored message's
// properties, recipients and attachments; null on failure.
IMessage* LoadMsgFromFile(IMAPIFolder* folder, const char16_t* path);
IMessage* LoadMsgFromMemory(IMAPIFolder* folder, IMapiBuffer* buffer);

// The saves that reached their commit, in this process.
uint64_t SavedMessageCount();

}  // namespace MapiFunction
