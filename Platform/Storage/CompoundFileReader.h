// Reads a compound file image into a tree of elements. Every sector number,
// chain, size and directory link is checked against the image, so a damaged
// or hostile file gives an error, never a read outside it or a loop.
#pragma once

#include "Platform/Storage/CompoundEntry.h"

#include <cstddef>
#include <memory>

namespace vq::storage {

// STG_E_INVALIDHEADER for an image that is not a compound file,
// STG_E_DOCFILECORRUPT for a damaged one, STG_E_INSUFFICIENTMEMORY.
HRESULT ReadCompoundFile(const uint8_t* image, size_t size, std::shared_ptr<CompoundEntry>* root);

}  // namespace vq::storage
