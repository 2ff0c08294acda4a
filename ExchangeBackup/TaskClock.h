// Millisecond tick count used for the task's elapsed time.
#pragma once

#include <chrono>
#include <cstdint>

inline uint32_t TaskTickCount() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
