// Writes a tree of compound-file elements as one version-3 compound file.
#pragma once

#include "Platform/Storage/CompoundEntry.h"

#include <functional>
#include <vector>

namespace vq::storage {

// The complete file image of the tree under root. STG_E_MEDIUMFULL when the
// tree does not fit the format's 32-bit sector numbers.
HRESULT WriteCompoundFile(const CompoundEntry& root, std::vector<uint8_t>* image);

// The same into the memory place gives for the image's size: every byte of
// it is written. place may give null (STG_E_MEDIUMFULL) or throw.
HRESULT WriteCompoundFile(const CompoundEntry& root, const std::function<uint8_t*(size_t)>& place);

}  // namespace vq::storage
