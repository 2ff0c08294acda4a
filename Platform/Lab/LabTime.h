// Times of the lab model: Windows FILETIME values (UTC).
#pragma once

#include <cstdint>

#include "Platform/Lab/LabModel.h"

namespace vq::lab {

// Seconds and microseconds since 1970-01-01 UTC to a FILETIME.
FileTime FileTimeFromUnix(int64_t seconds, int32_t microseconds = 0);
// The whole seconds since 1970-01-01 UTC of a FILETIME.
int64_t UnixFromFileTime(FileTime time);

}  // namespace vq::lab
