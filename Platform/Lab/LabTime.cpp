/*
 * Converts between Unix times and FILETIME ticks of 100 nanoseconds by shifting the epoch and
 * scaling.
 */
#include "Platform/Lab/LabTime.h"

namespace vq::lab {

namespace {
constexpr int64_t kUnixEpochInFileTime = 116444736000000000LL;
constexpr int64_t kTicksPerSecond = 10000000LL;
}  // namespace

FileTime FileTimeFromUnix(int64_t seconds, int32_t microseconds) {
  const int64_t ticks = kUnixEpochInFileTime + seconds * kTicksPerSecond + int64_t{microseconds} * 10;
  // A moment before the FILETIME epoch gives 0, not a negative tick count.
  return ticks < 0 ? 0 : static_cast<FileTime>(ticks);
}

int64_t UnixFromFileTime(FileTime time) {
  return (static_cast<int64_t>(time) - kUnixEpochInFileTime) / kTicksPerSecond;
}

}  // namespace vq::lab
