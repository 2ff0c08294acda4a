// What an HKEY handle of the stand-ins points to: a snapshot of one key of
// the machine's registry or of a cluster resource's registry.
#pragma once

#include <string>
#include <vector>

#include "Platform/Lab/LabModel.h"

struct VqRegistryKey {
  std::u16string path;  // the key's full name, without a trailing separator
  std::vector<vq::lab::RegistryValue> values;
  // Cluster keys: the resource and whether the key is its "Parameters" subkey.
  const vq::lab::ClusterResource* resource = nullptr;
};
