// Prints how long the generator takes to write a lab and the loader to read
// it back (lab.json, every .eml through the MIME parser), in messages per
// second, beside a plain read of the same files as the reference; then a
// second load, which takes what it knows from the mail index, and the heap
// the loaded model holds per message.
//
// Usage: bench_labgen [messages, default 10000] [seed, default 1]
#include <malloc.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Lab/Lab.h"
#include "Tools/labgen/LabGenerator.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Reads every regular file below root; returns the bytes read.
uint64_t ReadAll(const std::string& root) {
  uint64_t total = 0;
  std::vector<char> buffer(1 << 16);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // The last, short chunk makes read() fail although it delivered bytes, so gcount() has to be
    // checked as well. A file of 100000 bytes gives 65536, then 34464 with the stream failed, then
    // 0, which ends the loop.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
      total += static_cast<uint64_t>(in.gcount());
    }
  }
  return total;
}

// Times the loads of a lab written before: the first sight, with a state
// folder of its own, then a load of the unchanged lab from its index.
int LoadExisting(const std::string& labPath, const char* statePath) {
  std::string pattern = statePath ? statePath : (fs::temp_directory_path() / "vqlabstate.XXXXXX").string();
  if (!statePath && !::mkdtemp(pattern.data())) {
    std::fprintf(stderr, "cannot make a temporary folder\n");
    return 1;
  }
  vq::lab::Lab::Options labOptions;
  labOptions.statePath = pattern;
  int status = 0;
  for (const char* what : {statePath ? "load" : "first sight", "load again"}) {
    std::unique_ptr<vq::lab::Lab> lab;
    const Clock::time_point start = Clock::now();
    const vq::lab::LabStatus loaded = vq::lab::Lab::Load(labPath, labOptions, &lab);
    const double seconds = SecondsSince(start);
    if (!loaded.ok()) {
      std::fprintf(stderr, "load: %s\n", loaded.ToString().c_str());
      status = 1;
      break;
    }
    std::printf("%-11s %7.3f s\n", what, seconds);
  }
  std::error_code ignored;
  if (!statePath) fs::remove_all(pattern, ignored);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--lab") return LoadExisting(argv[2], argc > 3 ? argv[3] : nullptr);
  LabGeneratorOptions options;
  options.mailboxes = 20;
  options.messages = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
  options.seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;

  std::string pattern = (fs::temp_directory_path() / "vqlabbench.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    std::fprintf(stderr, "cannot make a temporary folder\n");
    return 1;
  }
  const std::string root = pattern;
  const std::string labPath = root + "/lab";

  LabGeneratorResult result;
  std::string error;
  Clock::time_point start = Clock::now();
  const bool written = LabGenerator(options).Write(labPath, &result, &error);
  const double writeSeconds = SecondsSince(start);
  int status = 0;
  if (!written) {
    std::fprintf(stderr, "labgen: %s\n", error.c_str());
    status = 1;
  } else {
    start = Clock::now();
    const uint64_t rawBytes = ReadAll(labPath);
    const double rawSeconds = SecondsSince(start);

    std::unique_ptr<vq::lab::Lab> lab;
    vq::lab::Lab::Options labOptions;
    labOptions.statePath = root + "/state";
    start = Clock::now();
    const vq::lab::LabStatus loaded = vq::lab::Lab::Load(labPath, labOptions, &lab);
    const double loadSeconds = SecondsSince(start);
    if (!loaded.ok()) {
      std::fprintf(stderr, "load: %s\n", loaded.ToString().c_str());
      status = 1;
    } else {
      const double mb = static_cast<double>(result.bytes) / 1e6;
      std::printf("lab of %llu messages in %llu folders, %.1f MB of .eml\n",
                  static_cast<unsigned long long>(result.messages), static_cast<unsigned long long>(result.folders),
                  mb);
      std::printf("generate   %7.2f s  %9.0f messages/s  %7.1f MB/s\n", writeSeconds,
                  static_cast<double>(result.messages) / writeSeconds, mb / writeSeconds);
      std::printf("load       %7.2f s  %9.0f messages/s  %7.1f MB/s\n", loadSeconds,
                  static_cast<double>(result.messages) / loadSeconds, mb / loadSeconds);
      std::printf("raw read   %7.2f s  %9.0f messages/s  %7.1f MB/s  (reference; load takes %.1fx)\n", rawSeconds,
                  static_cast<double>(result.messages) / rawSeconds, static_cast<double>(rawBytes) / 1e6 / rawSeconds,
                  loadSeconds / rawSeconds);
      lab.reset();
      const size_t heapBefore = mallinfo2().uordblks;
      start = Clock::now();
      const vq::lab::LabStatus again = vq::lab::Lab::Load(labPath, labOptions, &lab);
      const double againSeconds = SecondsSince(start);
      malloc_trim(0);
      const size_t heapAfter = mallinfo2().uordblks;
      std::printf("load again %7.2f s  %9.0f messages/s  (from the mail index%s)\n", againSeconds,
                  static_cast<double>(result.messages) / againSeconds, again.ok() ? "" : ", FAILED");
      std::printf("model      %7.1f MiB  %9.0f bytes per message  (goal under 1024)\n",
                  (heapAfter - heapBefore) / 1048576.0,
                  static_cast<double>(heapAfter - heapBefore) / static_cast<double>(result.messages));
    }
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return status;
}
