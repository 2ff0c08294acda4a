// labgen: writes a lab of a given size, reproducible from a seed.
//
//   labgen --out DIR [--seed N] [--mailboxes N] [--databases N] [--folders N]
//          [--depth N] [--messages N] [--min-body BYTES] [--max-body BYTES]
//          [--attachments PER_MILLE] [--max-attachments N]
//          [--min-attachment BYTES] [--max-attachment BYTES]
//          [--large PER_MILLE] [--large-bytes BYTES] [--server NAME]
//          [--version TEXT]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Tools/labgen/LabGenerator.h"

namespace {

// Turns command-line options into LabGeneratorOptions, runs the generator once and prints a
// summary. main walks the arguments in pairs of flag and value; range checks beyond the integer
// width are left to LabGenerator::Write, and only the output folder has no default. The exit
// status is 2 for a bad command line, 1 when generation fails and 0 on success.
void Usage() {
  std::fprintf(stderr,
               "usage: labgen --out DIR [--seed N] [--mailboxes N] [--databases N] [--folders N] [--depth N]\n"
               "              [--messages N] [--min-body BYTES] [--max-body BYTES] [--attachments PER_MILLE]\n"
               "              [--max-attachments N] [--min-attachment BYTES] [--max-attachment BYTES]\n"
               "              [--large PER_MILLE] [--large-bytes BYTES] [--server NAME] [--version TEXT]\n");
}

// Succeeds only when strtoull stops at the terminator, so "12x" fails. Empty text also stops there
// and needs its own test, and a leading '-' is refused because strtoull would turn "-1" into
// 18446744073709551615.
bool Number(const char* text, uint64_t* value) {
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  if (!*text || *end || text[0] == '-') return false;
  *value = parsed;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  LabGeneratorOptions options;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) {
      Usage();
      return 2;
    }
    const char* value = argv[++i];
    uint64_t number = 0;
    const bool numeric = Number(value, &number);
    const auto u32 = [&](uint32_t* target) {
      if (!numeric || number > 0xFFFFFFFFull) return false;
      *target = static_cast<uint32_t>(number);
      return true;
    };
    const auto u64 = [&](uint64_t* target) {
      if (!numeric) return false;
      *target = number;
      return true;
    };
    bool ok = true;
    if (flag == "--out")
      out = value;
    else if (flag == "--seed")
      ok = u64(&options.seed);
    else if (flag == "--mailboxes")
      ok = u32(&options.mailboxes);
    else if (flag == "--databases")
      ok = u32(&options.databases);
    else if (flag == "--folders")
      ok = u32(&options.foldersPerMailbox);
    else if (flag == "--depth")
      ok = u32(&options.maxDepth);
    else if (flag == "--messages")
      ok = u64(&options.messages);
    else if (flag == "--min-body")
      ok = u64(&options.minBodyBytes);
    else if (flag == "--max-body")
      ok = u64(&options.maxBodyBytes);
    else if (flag == "--attachments")
      ok = u32(&options.attachmentPerMille);
    else if (flag == "--max-attachments")
      ok = u32(&options.maxAttachments);
    else if (flag == "--min-attachment")
      ok = u64(&options.minAttachmentBytes);
    else if (flag == "--max-attachment")
      ok = u64(&options.maxAttachmentBytes);
    else if (flag == "--large")
      ok = u32(&options.largePerMille);
    else if (flag == "--large-bytes")
      ok = u64(&options.largeBytes);
    else if (flag == "--server")
      options.serverName = value;
    else if (flag == "--version")
      options.version = value;
    else
      ok = false;
    if (!ok) {
      std::fprintf(stderr, "labgen: bad option %s %s\n", flag.c_str(), value);
      Usage();
      return 2;
    }
  }
  if (out.empty()) {
    Usage();
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  LabGenerator generator(options);
  LabGeneratorResult result;
  std::string error;
  if (!generator.Write(out, &result, &error)) {
    std::fprintf(stderr, "labgen: %s\n", error.c_str());
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("labgen: %llu messages in %llu folders, %.1f MB, %.2f s\n",
              static_cast<unsigned long long>(result.messages), static_cast<unsigned long long>(result.folders),
              static_cast<double>(result.bytes) / 1e6, seconds);
  return 0;
}
