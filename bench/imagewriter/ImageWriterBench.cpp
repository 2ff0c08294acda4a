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
// resident memory (the whole process, and the writer's share: the peak less
// what the process held before the image was opened), and two references
// measured in the same run, once before and once after the writer: the
// single-thread loop of compress, encrypt and CRC-64 over the same 256 KB
// blocks ("ratio" is their mean time over the writer's), and, for the rows
// without compression, a plain sequential write of the same bytes in the same
// pieces to the same folder ("vs plain").
//
// Volumes roll at 1 GiB and each volume is deleted once the next one begins,
// so that large trees fit in a memory file system.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

const char kUsage[] =
    "usage: bench_imagewriter [options]\n"
    "  --dir FOLDER      where the volumes and the plain-write file go\n"
    "                    (default: $TMPDIR or /tmp; a memory file system such\n"
    "                    as /dev/shm keeps the disk out of the figures)\n"
    "  --messages N      messages of the message-sized tree (default 3000)\n"
    "  --quick           smaller trees (2 large streams, 600 messages)\n"
    "  --repeat N        run each configuration N times: the speeds are\n"
    "                    the best of the runs, the ratios the median of the\n"
    "                    runs' own ratios, the memory the highest peak\n"
    "                    (default 1)\n"
    "  --only TREE CODEC AES\n"
    "                    one configuration: TREE large or message, CODEC the\n"
    "                    compression type (0 none, 1 FastLZ, 3 LZ4, 5 zlib-1,\n"
    "                    6 zstd-1), AES 0 (none) or 3 (AES-256)\n"
    "  --help            this text\n";

const uint64_t kVolumeBytes = 1ull << 30;

Tree LargeTree(bool quick) {
  Tree t{"large", {}, 0};
  t.contents.assign(quick ? 2 : 6, 16u << 20);
  return t;
}

// Message sizes: log-normal around 12 KB, a tenth with attachments of
// 100 KB to 4 MB.
Tree MessageTree(size_t count) {
  Tree t{"message", {}, 1100};
  std::mt19937 rng(42);
  std::lognormal_distribution<double> body(std::log(12000.0), 0.9);
  std::uniform_real_distribution<double> unit(0, 1);
  std::lognormal_distribution<double> attachment(std::log(400000.0), 0.8);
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
  static const char* kWords[] = {"the ",    "meeting ", "report ",   "<div>",    "</div>\r\n", "Regards, ",
                                 "budget ", "please ",  "attached ", "quarter ", "<p>",        "figures "};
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
  std::string VolumePath(uint32_t n) const {
    char name[64];
    std::snprintf(name, sizeof(name), "/bench%04u.img", n);
    return folder + name;
  }
  static DWORD Callback(void* context, DWORD message, void* data) {
    BYTE* payload = static_cast<BYTE*>(data);
    auto* self = static_cast<Volumes*>(context);
    if (message == 7) {
      const uint32_t n = vq::LoadU32(payload);
      if (n == 0xFFFFFFFFu) return 0;
      // The previous volume is closed: nothing reads it again here.
      if (n > 0) unlink(self->VolumePath(n - 1).c_str());
      vq::StoreU32(payload + 4, n);
      vq::StoreU64(payload + 8, kVolumeBytes);
      const std::u16string path = VqUtf8ToWide(self->VolumePath(n));
      VqWcsCopy(reinterpret_cast<char16_t*>(payload + 16), 272, path.c_str());
      return 0;
    }
    return VQ_ERROR(vq::kModuleImage, vq::kErrRefused);
  }
};

struct Result {
  double seconds = 0;
  double referenceSeconds = 0;
  double plainSeconds = 0;  // 0: not measured
  uint64_t bytes = 0;
  uint64_t nodes = 0;
  long peakKb = 0;
  long startKb = 0;
  uint32_t code = 0;
};

// Resident memory of the process now, in KB.
long ResidentKb() {
  long pages = 0;
  long resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The source of each piece the writer is given, in order: the same walk
// over the data for the writer and the plain write.
class Pieces {
 public:
  explicit Pieces(const std::vector<uint8_t>& data) : m_data(data) {}
  const uint8_t* Next(size_t n) {
    const uint8_t* src = m_data.data() + (m_at % (m_data.size() - (1 << 20)));
    m_at += n * 7 + 13;
    return src;
  }

 private:
  const std::vector<uint8_t>& m_data;
  size_t m_at = 0;
};

// Calls piece(source, length) for every piece the writer is given, in
// order (pieces of at most 1 MiB; per message its record, then its content).
template <typename Piece>
void WalkPieces(const Tree& tree, const std::vector<uint8_t>& data, Piece piece) {
  Pieces pieces(data);
  auto stream = [&](size_t length) {
    for (size_t done = 0; done < length;) {
      const size_t n = std::min<size_t>(1 << 20, length - done);
      if (!piece(pieces.Next(n), n)) return;
      done += n;
    }
  };
  for (size_t length : tree.contents) {
    if (tree.recordSize) stream(tree.recordSize);
    stream(length);
  }
}

// The plain reference: the same bytes in the same pieces, written in order
// to one file in the same folder (a new file at each 1 GiB, the old one
// deleted, as the writer's volumes are).
double PlainWrite(const Tree& tree, const std::vector<uint8_t>& data, const std::string& folder) {
  const std::string path = folder + "/plain.bin";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 0;
  const auto start = Clock::now();
  uint64_t inFile = 0;
  bool ok = true;
  WalkPieces(tree, data, [&](const uint8_t* src, size_t n) {
    if (inFile + n > kVolumeBytes) {
      close(fd);
      unlink(path.c_str());
      fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      inFile = 0;
      if (fd < 0) return ok = false;
    }
    for (size_t done = 0; done < n;) {
      const ssize_t w = write(fd, src + done, n - done);
      if (w <= 0) return ok = false;
      done += static_cast<size_t>(w);
    }
    inFile += n;
    return true;
  });
  if (fd >= 0) close(fd);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  unlink(path.c_str());
  return ok ? seconds : 0;
}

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
  // The references run just before and just after the writer, and the
  // writer is compared with their mean: the speed of this machine's memory
  // and file system drifts within seconds, and a reference taken on one side
  // only would carry that drift into the ratio.
  const double referenceBefore = ReferenceLoop(tree, data, codec, crypt);
  const double plainBefore = codec == 0 ? PlainWrite(tree, data, folder) : 0;
  r.startKb = ResidentKb();
  const auto start = Clock::now();
  r.code = image->Open(&p, &Volumes::Callback, &volumes);
  Pieces pieces(data);
  auto write = [&](DWORD node, DWORD id, size_t length) {
    const DWORD stream = image->OpenStream(node, id);
    for (size_t done = 0; done < length && r.code == 0;) {
      const size_t n = std::min<size_t>(1 << 20, length - done);
      r.code = image->WriteStream(stream, pieces.Next(n), static_cast<DWORD>(n));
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
  r.referenceSeconds = (referenceBefore + ReferenceLoop(tree, data, codec, crypt)) / 2;
  if (codec == 0) {
    const double plainAfter = PlainWrite(tree, data, folder);
    r.plainSeconds = plainBefore > 0 && plainAfter > 0 ? (plainBefore + plainAfter) / 2 : 0;
  }
  return r;
}

// The middle value (the mean of the two middle ones for an even count).
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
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
  long messages = -1;
  int repeat = 1;
  for (int i = 1; i < argc; ++i) {
    const bool more = i + 1 < argc;
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--dir") == 0 && more) {
      base = argv[++i];
    } else if (std::strcmp(argv[i], "--messages") == 0 && more) {
      messages = std::atol(argv[++i]);
    } else if (std::strcmp(argv[i], "--repeat") == 0 && more) {
      repeat = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 3 < argc) {
      onlyTree = argv[++i];
      onlyCodec = std::atoi(argv[++i]);
      onlyCrypt = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "bench_imagewriter: unknown or incomplete option %s\n%s", argv[i], kUsage);
      return 2;
    }
  }
  if (messages == 0 || messages < -1 || repeat < 1) {
    std::fprintf(stderr, "bench_imagewriter: --messages and --repeat take a number above 0\n");
    return 2;
  }
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp && *tmp ? tmp : "/tmp";
  }
  const std::vector<uint8_t> data = MailData(64u << 20);
  const size_t messageCount = messages > 0 ? static_cast<size_t>(messages) : (quick ? 600 : 3000);
  const Tree trees[] = {LargeTree(quick), MessageTree(messageCount)};
  const struct {
    uint8_t codec;
    const char* name;
  } codecs[] = {{0, "none"}, {1, "FastLZ"}, {3, "LZ4"}, {5, "zlib-1"}, {6, "zstd-1"}};
  std::printf("%-8s %-7s %-4s %9s %8s %8s %9s %9s %9s %6s %9s %8s\n", "tree", "codec", "AES", "MB", "MB/s", "nodes/s",
              "peak MiB", "writer", "ref MB/s", "ratio", "plain", "vs plain");
  std::fflush(stdout);  // not again from each child
  for (const Tree& tree : trees) {
    for (const auto& c : codecs) {
      for (uint8_t crypt : {0, 3}) {
        if (!onlyTree.empty() && (onlyTree != tree.name || onlyCodec != c.codec || onlyCrypt != crypt)) continue;
        Result best;
        std::vector<double> ratios;
        std::vector<double> plainRatios;
        bool ok = true;
        for (int k = 0; k < repeat && ok; ++k) {
          Result r;
          ok = RunIsolated(tree, data, c.codec, crypt, base, &r) && r.code == 0;
          if (!ok) {
            std::printf("%-8s %-7s %-4s failed (code 0x%x)\n", tree.name, c.name, crypt ? "256" : "-", r.code);
            break;
          }
          ratios.push_back(r.referenceSeconds / r.seconds);
          if (r.plainSeconds > 0) plainRatios.push_back(r.plainSeconds / r.seconds);
          if (k == 0) {
            best = r;
            continue;
          }
          best.seconds = std::min(best.seconds, r.seconds);
          best.referenceSeconds = std::min(best.referenceSeconds, r.referenceSeconds);
          if (r.plainSeconds > 0)
            best.plainSeconds = best.plainSeconds > 0 ? std::min(best.plainSeconds, r.plainSeconds) : r.plainSeconds;
          if (r.peakKb > best.peakKb) {
            best.peakKb = r.peakKb;
            best.startKb = r.startKb;
          }
        }
        if (!ok) continue;
        const double mb = best.bytes / 1e6;
        char plain[32] = "-";
        char vsPlain[32] = "-";
        if (best.plainSeconds > 0) {
          std::snprintf(plain, sizeof(plain), "%.1f", mb / best.plainSeconds);
          std::snprintf(vsPlain, sizeof(vsPlain), "%.2f", Median(plainRatios));
        }
        std::printf("%-8s %-7s %-4s %9.1f %8.1f %8.0f %9.1f %9.1f %9.1f %6.2f %9s %8s\n", tree.name, c.name,
                    crypt ? "256" : "-", mb, mb / best.seconds, best.nodes / best.seconds, best.peakKb / 1024.0,
                    (best.peakKb - best.startKb) / 1024.0, mb / best.referenceSeconds, Median(ratios), plain, vsPlain);
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
