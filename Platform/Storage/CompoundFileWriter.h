// Writes a tree of compound-file elements as one version-3 compound file.
#pragma once

#include "Platform/Storage/CompoundEntry.h"

#include <vector>

namespace vq::storage {

// The complete file image of the tree under root. STG_E_MEDIUMFULL when the
// tree does not fit the format's 32-bit sector numbers.
HRESULT WriteCompoundFile(const CompoundEntry& root, std::vector<uint8_t>* image);

}  // namespace vq::storage
