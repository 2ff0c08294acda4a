// Benchmark of the whole image writer.
//
// Two trees are written for each main compression type, with and without
// encryption:
//   large    a few streams of 16 MiB each;
//   message  a node per message with a record (stream 1, about 1 KB) and a
//            content stream (stream 10) whose sizes follow a mail-like
//            distribution (most a few KB to tens of KB, a tail of messages
//            with attachments up to a few MB).
// The data mixes text-like runs (mail bodies, HTML) with incompressible runs
// (attachments that are compressed already).
//
// Each run happens in a child process so that its peak memory is its own. It
// prints MB/s (plain bytes from Open to Close), nodes per second, peak
// resident memory, and the ratio to the reference: the single-thread loop of
// compress, encrypt and CRC-64 over the same 256 KB blocks, measured in the
// same run.
//
//   bench_imagewriter [--quick] [--dir FOLDER] [--only TREE CODEC AES]
// (--only large|message, a codec type, 0 or 3: one configuration).
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "ExchangeBackup/ImageProc/ByteOrder.h"
#include "ExchangeBackup/ImageProc/DataFactory.h"
#include "ExchangeBackup/ImageProc/ExchBkImage.h"
#include "ExchangeBackup/ImageProc/Utility.h"
#include "Platform/Win32/WideText.h"
#include "tests/support/ImageParamBuilder.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Tree {
  const char* name;
  std::vector<size_t> contents;  // one content stream per node
  size_t recordSize;             // stream 1 of every node (0: none)
};

Tree LargeTree(bool quick) {
  Tree t{"large", {}, 0};
  t.contents.assign(quick ? 2 : 6, 16u << 20);
  return t;
}

// Message sizes: log-normal around 12 KB, a tenth with attachments of
// 100 KB to 4 MB.
Tree MessageTree(bool quick) {
  Tree t{"message", {}, 1100};
  std::mt19937 rng(42);
  std::lognormal_distribution<double> body(std::log(12000.0), 0.9);
  std::uniform_real_distribution<double> unit(0, 1);
  std::lognormal_distribution<double> attachment(std::log(400000.0), 0.8);
  const size_t count = quick ? 600 : 3000;
  for (size_t i = 0; i < count; ++i) {
    double size = body(rng);
    if (unit(rng) < 0.1) size += std::min(attachment(rng), 4.0e6);
    t.contents.push_back(static_cast<size_t>(std::max(600.0, size)));
  }
  return t;
}

// One buffer of mail-like data that every stream takes its bytes from.
std::vector<uint8_t> MailData(size_t size) {
  std::vector<uint8_t> data(size);
  static const char* kWords[] = {"the ",   "meeting ", "report ", "<div>",    "</div>\r\n", "Regards, ",
                                 "budget ", "please ",  "attached ", "quarter ", "<p>",      "figures "};
  std::mt19937 rng(7);
  size_t i = 0;
  while (i < size) {
    const bool noise = rng() % 4 == 0;
    const size_t run = 2000 + rng() % 30000;
    for (size_t k = 0; k < run && i < size;) {
      if (noise) {
        data[i++] = static_cast<uint8_t>(rng());
        ++k;
      } else {
        const char* w = kWords[rng() % 12];
        for (; *w && i < size; ++w, ++k) data[i++] = static_cast<uint8_t>(*w);
      }
    }
  }
  return data;
}

struct Volumes {
  std::string folder;
  static DWORD Callback(void* context, DWORD message, void* data) {
    BYTE* payload = static_cast<BYTE*>(data);
    auto* self = static_cast<Volumes*>(context);
    if (message == 7) {
      const uint32_t n = vq::LoadU32(payload);
      if (n == 0xFFFFFFFFu) return 0;
      vq::StoreU32(payload + 4, n);
      vq::StoreU64(payload + 8, 0);
      char name[64];
      std::snprintf(name, sizeof(name), "/bench%04u.img", n);
      const std::u16string path = VqUtf8ToWide(self->folder + name);
      VqWcsCopy(reinterpret_cast<char16_t*>(payload + 16), 272, path.c_str());
      return 0;
    }
    return VQ_ERROR(vq::kModuleImage, vq::kErrRefused);
  }
};

struct Result {
  double seconds = 0;
  double referenceSeconds = 0;
  uint64_t bytes = 0;
  uint64_t nodes = 0;
  long peakKb = 0;
  uint32_t code = 0;
};

// The single-thread reference: compress, encrypt and CRC-64 of every block.
double ReferenceLoop(const Tree& tree, const std::vector<uint8_t>& data, uint8_t codec, uint8_t crypt) {
  std::unique_ptr<CDataFactory> factory(new CDataFactory());
  factory->SetCompressType(codec);
  factory->SetEncryption(crypt, u"benchmark password");
  std::vector<uint8_t> out(CDataFactory::kWorkSize), enc(CDataFactory::kWorkSize);
  const auto start = Clock::now();
  size_t at = 0;
  uint64_t sink = 0;
  auto block = [&](size_t length) {
    const uint8_t* p = data.data() + (at % (data.size() - 0x40000));
    at += length * 7 + 13;
    uint64_t crc = 0;
    CalcCrc64(p, static_cast<uint32_t>(length), &crc);
    uint32_t size = static_cast<uint32_t>(length);
    const uint8_t* stored = p;
    if (factory->IsCompressOn()) {
      uint32_t cap = CDataFactory::kWorkSize;
      if (factory->Compress(p, size, out.data(), &cap) == 0 && cap < size) {
        size = cap;
        stored = out.data();
      }
    }
    if (factory->IsEncryptOn()) factory->Encrypt(stored, enc.data(), &size);
    sink += crc + size;
  };
  auto stream = [&](size_t length) {
    for (size_t done = 0; done < length; done += 0x40000) block(std::min<size_t>(0x40000, length - done));
  };
  for (size_t length : tree.contents) {
    if (tree.recordSize) stream(tree.recordSize);
    stream(length);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (sink == 42) std::printf(" ");
  return seconds;
}

Result RunWriter(const Tree& tree, const std::vector<uint8_t>& data, uint8_t codec, uint8_t crypt,
                 const std::string& folder) {
  Result r;
  Volumes volumes{folder};
  CExchBkImage* image = CreateExchBkImage();
  ImageParam p = vqtest::ImageParamBuilder()
                     .Codec(codec)
                     .Crypt(crypt)
                     .Task(0xBE7C, 0, 0, 0)
                     .NewChain()
                     .Created(2026, 1, 1)
                     .Interactive()
                     .Password(u"benchmark password")
                     .TaskName(u"bench")
                     .Build();
  const auto start = Clock::now();
  r.code = image->Open(&p, &Volumes::Callback, &volumes);
  size_t at = 0;
  auto write = [&](DWORD node, DWORD id, size_t length) {
    const DWORD stream = image->OpenStream(node, id);
    for (size_t done = 0; done < length && r.code == 0;) {
      const size_t n = std::min<size_t>(1 << 20, length - done);
      const uint8_t* src = data.data() + (at % (data.size() - (1 << 20)));
      at += n * 7 + 13;
      r.code = image->WriteStream(stream, src, static_cast<DWORD>(n));
      done += n;
    }
    if (r.code == 0) r.code = image->CloseStream(stream, nullptr, 0);
    r.bytes += length;
  };
  const DWORD folderNode = r.code == 0 ? image->AddChildNode(0, u"Inbox", 9, nullptr) : 0;
  for (size_t i = 0; i < tree.contents.size() && r.code == 0; ++i) {
    const std::u16string name = VqUtf8ToWide(std::to_string(1000000007ull * (i + 1)));
    const DWORD node = image->AddChildNode(folderNode, name.c_str(), 10, nullptr);
    if (tree.recordSize) write(node, 1, tree.recordSize);
    write(node, 10, tree.contents[i]);
    if (r.code == 0) r.code = image->CloseStream(node, nullptr, 0);
    ++r.nodes;
  }
  if (r.code == 0) r.code = image->CloseStream(folderNode, nullptr, 0);
  if (r.code == 0) r.code = image->Close(1);
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ReleaseExchBkImage(image);
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  r.peakKb = usage.ru_maxrss;
  r.referenceSeconds = ReferenceLoop(tree, data, codec, crypt);
  return r;
}

// Runs one configuration in a child process and reads its result back.
bool RunIsolated(const Tree& tree, const std::vector<uint8_t>& data, uint8_t codec, uint8_t crypt,
                 const std::string& base, Result* out) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    char folder[64];
    std::snprintf(folder, sizeof(folder), "/run-%d", static_cast<int>(getpid()));
    const std::string dir = base + folder;
    mkdir(dir.c_str(), 0755);
    Result r = RunWriter(tree, data, codec, crypt, dir);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (ec) r.code = r.code ? r.code : 1;
    const ssize_t n = write(fds[1], &r, sizeof(r));
    _exit(n == static_cast<ssize_t>(sizeof(r)) ? 0 : 1);
  }
  close(fds[1]);
  const ssize_t n = read(fds[0], out, sizeof(*out));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return n == static_cast<ssize_t>(sizeof(*out));
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::string base;
  std::string onlyTree;
  int onlyCodec = -1;
  int onlyCrypt = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) base = argv[++i];
    if (std::strcmp(argv[i], "--only") == 0 && i + 3 < argc) {
      onlyTree = argv[++i];
      onlyCodec = std::atoi(argv[++i]);
      onlyCrypt = std::atoi(argv[++i]);
    }
  }
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp && *tmp ? tmp : "/tmp";
  }
  const std::vector<uint8_t> data = MailData(64u << 20);
  const Tree trees[] = {LargeTree(quick), MessageTree(quick)};
  const struct {
    uint8_t codec;
    const char* name;
  } codecs[] = {{0, "none"}, {1, "FastLZ"}, {3, "LZ4"}, {5, "zlib-1"}, {6, "zstd-1"}};
  std::printf("%-8s %-7s %-6s %10s %10s %9s %11s %10s %7s\n", "tree", "codec", "AES", "MB", "MB/s", "nodes/s",
              "peak MiB", "ref MB/s", "ratio");
  for (const Tree& tree : trees) {
    for (const auto& c : codecs) {
      for (uint8_t crypt : {0, 3}) {
        if (!onlyTree.empty() && (onlyTree != tree.name || onlyCodec != c.codec || onlyCrypt != crypt)) continue;
        Result r;
        if (!RunIsolated(tree, data, c.codec, crypt, base, &r) || r.code != 0) {
          std::printf("%-8s %-7s %-6s failed (code 0x%x)\n", tree.name, c.name, crypt ? "256" : "-", r.code);
          continue;
        }
        const double mb = r.bytes / 1e6;
        std::printf("%-8s %-7s %-6s %10.1f %10.1f %9.0f %11.1f %10.1f %7.2f\n", tree.name, c.name,
                    crypt ? "256" : "-", mb, mb / r.seconds, r.nodes / r.seconds, r.peakKb / 1024.0,
                    mb / r.referenceSeconds, r.referenceSeconds / r.seconds);
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
