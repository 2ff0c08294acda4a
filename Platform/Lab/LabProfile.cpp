#include "Platform/Lab/LabProfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace vq::lab {

namespace {

const char* kPartNames[LabProfile::kPartCount] = {"load", "content", "ready", "ahead"};

// The sums of one copy of the lab code, written out when it is unloaded.
struct Totals {
  std::atomic<int64_t> nanoseconds[LabProfile::kPartCount] = {};
  ~Totals() {
    const char* path = std::getenv("VQ_LAB_PROFILE");
    if (!path || !*path) return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[256];
    int length = 0;
    for (int i = 0; i < LabProfile::kPartCount; ++i) {
      length += std::snprintf(line + length, sizeof(line) - static_cast<size_t>(length), "%s %.6f\n", kPartNames[i],
                              nanoseconds[i].load() / 1e9);
    }
    if (::write(fd, line, static_cast<size_t>(length)) < 0) {
      // Figures lost cost the benchmark its split, nothing else.
    }
    ::close(fd);
  }
};

Totals& TotalsOf() {
  static Totals totals;
  return totals;
}

}  // namespace

bool LabProfile::On() {
  static const bool on = [] {
    const char* path = std::getenv("VQ_LAB_PROFILE");
    return path && *path;
  }();
  return on;
}

void LabProfile::Add(Part part, std::chrono::steady_clock::duration spent) {
  TotalsOf().nanoseconds[part] += std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count();
}

}  // namespace vq::lab
