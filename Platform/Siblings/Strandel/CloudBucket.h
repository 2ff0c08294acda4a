// CloudBucket: where the Strandel stand-in keeps its "cloud" objects.
//
// A storage path "Cloud\<bucket>\<key...>" names the file
// <root>/<bucket>/<key...>, the root being the folder named by the
// environment variable VQ_CLOUD_ROOT, else the folder "cloud" beside the
// module. Components "." and ".." and empty ones are refused, so no path
// reaches outside the root.
//
// Test interface: a destination that is full after a number of bytes,
// counted over every file the module writes: the environment variable
// VQ_CLOUD_QUOTA (decimal bytes; unset or empty: no limit). The count starts
// again whenever the variable's value changes.
#pragma once

#include <cstdint>
#include <string>

namespace strandel {

// The local path of a storage path, or empty when it is not a valid cloud
// path.
std::string LocalPathOf(const char16_t* storagePath);

// Takes `n` bytes of the quota; false (nothing taken) when fewer are left.
// Returns how many bytes may still be written when not all fit.
bool TakeQuota(uint64_t n, uint64_t* fitting);

// The Win32 error number nearest to an errno value.
uint32_t Win32ErrorOf(int err);

}  // namespace strandel
