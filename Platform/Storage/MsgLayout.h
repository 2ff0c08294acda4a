// Writes a message held in memory into a storage as a message file, and
// reads one back: properties, recipients, attachments, embedded messages
// and the named-property map.
#pragma once

#include "Platform/Mapi/MemoryMessage.h"
#include "Platform/Storage/StorageTypes.h"

namespace vq::storage {

// topLevel: the message of the file (with the named-property map); else an
// embedded message, which uses the map of the file's message.
HRESULT WriteMsgLayout(IStorage* storage, vq::mapi::MemoryMessage& message, bool topLevel);
HRESULT ReadMsgLayout(IStorage* storage, vq::mapi::MemoryMessage* message, bool topLevel);

}  // namespace vq::storage
