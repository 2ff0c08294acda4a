// Benchmark of a whole backup through the plug-in, driven by vqhost.
//
//   bench_backup FOLDER [--messages N] [--mailboxes M] [--grow N2] [--spread M2] [--seed S] [--peers]
//   bench_backup --help
//
// In FOLDER it generates a lab of N messages (default 10,000, fixed seed)
// with labgen, then runs through vqhost, each in a child process:
//   1. a full backup, compression level 1 and AES-256;
//   2. the same full backup with the message files ready: the lab makes
//      every message in memory before the first copy (VQ_LAB_READY_MESSAGES),
//      so that the run less the lab's time is the plug-in's own;
//   3. an incremental with nothing changed;
//   4. an incremental after 1% of the messages changed.
// The full backup's messages are extracted again with vqimage, and the image
// writer alone writes the same .msg bytes as nodes with streams 1 and 10 in
// this process: the ceiling of the full backup. It prints MB/s (of .msg
// bytes) and messages per second for each run, the share of each run the lab
// took (VQ_LAB_PROFILE: loading, parsing messages, making them ready), the
// ratio of the plug-in's own full to the ceiling, the unchanged
// incremental's time as a fraction of the full's, and peak resident memory
// of each run. With --grow the full backup is run again over a lab of N2
// messages, to show whether memory stays flat; with --spread the full and
// the unchanged incremental are run again over the same number of messages
// spread over M2 mailboxes, to show what many mailboxes cost per message;
// with --peers, borg and restic (when installed) back up the same .eml
// files beside it, and the full and the unchanged incremental are set
// against borg's first and second run.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ExchangeBackup/ImageProc/ByteOrder.h"
#include "ExchangeBackup/ImageProc/ExchBkImage.h"
#include "ExchangeBackup/ImageProc/Utility.h"
#include "Platform/Win32/WideText.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char kPassword[] = "bench password";

struct Run {
  int status = -1;
  double seconds = 0;
  long peakKb = 0;
  double labSeconds = 0;    // loading the lab and parsing its messages
  double readySeconds = 0;  // making the message files ready
};

const char kUsage[] =
    "usage: bench_backup FOLDER [--messages N] [--mailboxes M] [--grow N2] [--spread M2] [--seed S] [--peers]\n"
    "       bench_backup --help\n"
    "\n"
    "Generates a lab in FOLDER and times whole backups of it through vqhost:\n"
    "  --messages N    messages of the lab (default 10000)\n"
    "  --mailboxes M   mailboxes they are spread over (default 10, 40 from 20000 messages)\n"
    "  --grow N2       also a full backup of a lab of N2 messages, for its peak memory\n"
    "  --spread M2     also the full and the unchanged incremental of N messages in M2 mailboxes\n"
    "  --seed S        labgen's seed (default 7)\n"
    "  --peers         also borg and restic over the same .eml files, when installed\n"
    "  --help          this text\n";

// The lab's figures that the processes of a run appended to the profile file.
void ReadProfile(const std::string& path, Run* run) {
  std::ifstream in(path);
  std::string part;
  double seconds = 0;
  while (in >> part >> seconds) {
    if (part == "load" || part == "content") run->labSeconds += seconds;
    if (part == "ready") run->readySeconds += seconds;
  }
}

// Runs argv with the environment additions in a child process; its time and
// its own peak resident memory.
Run Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& log) {
  Run r;
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    FILE* out = std::fopen(log.c_str(), "w");
    if (out != nullptr) {
      dup2(fileno(out), STDOUT_FILENO);
      dup2(fileno(out), STDERR_FILENO);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) return r;
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.peakKb = usage.ru_maxrss;
  return r;
}

std::string BinFolder(const char* argv0) {
  std::error_code error;
  fs::path self = fs::canonical("/proc/self/exe", error);
  if (error) self = fs::absolute(argv0);
  return self.parent_path().string();
}

// The .msg files below a folder, in a stable order.
std::vector<fs::path> MessageFiles(const fs::path& root) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; it != end && !error; it.increment(error))
    if (it->is_regular_file() && it->path().extension() == ".msg") files.push_back(it->path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
      std::snprintf(name, sizeof(name), "/ceiling%04u.img", n);
      const std::u16string path = VqUtf8ToWide(self->folder + name);
      VqWcsCopy(reinterpret_cast<char16_t*>(payload + 16), 272, path.c_str());
      return 0;
    }
    return VQ_ERROR(vq::kModuleImage, vq::kErrRefused);
  }
};

// The image writer alone over the messages: a folder node, and per message
// a node with a small record and the .msg as stream 10. The files are read
// before the clock starts.
double Ceiling(const std::vector<std::vector<uint8_t>>& messages, const std::string& folder, uint32_t* code) {
  Volumes volumes{folder};
  CExchBkImage* image = CreateExchBkImage();
  ImageParam p;
  p.nCompressLevel = 1;
  p.nCryptModel = 3;
  p.taskId.data1 = 0xCE11;
  p.nBackupIndex = 0xFFFFFFFFu;
  p.tmCreate.year = 2026;
  p.tmCreate.month = 1;
  p.tmCreate.day = 1;
  p.bInteractive = 1;
  VqWcsCopy(p.szPassword, 64, VqUtf8ToWide(kPassword).c_str());
  VqWcsCopy(p.szTaskName, 80, u"ceiling");
  const std::vector<uint8_t> record(600, 'r');
  const auto start = Clock::now();
  uint32_t r = image->Open(&p, &Volumes::Callback, &volumes);
  DWORD folderNode = r == 0 ? image->AddChildNode(0, u"Inbox", 9, nullptr) : 0;
  for (size_t i = 0; i < messages.size() && r == 0; ++i) {
    const std::u16string name = VqUtf8ToWide(std::to_string(1000000007ull * (i + 1)));
    DWORD node = image->AddChildNode(folderNode, name.c_str(), 10, nullptr);
    DWORD stream = image->OpenStream(node, 1);
    r = image->WriteStream(stream, record.data(), static_cast<DWORD>(record.size()));
    if (r == 0) r = image->CloseStream(stream, nullptr, 0);
    stream = image->OpenStream(node, 10);
    const std::vector<uint8_t>& m = messages[i];
    for (size_t done = 0; done < m.size() && r == 0;) {
      const size_t n = std::min<size_t>(1 << 20, m.size() - done);
      r = image->WriteStream(stream, m.data() + done, static_cast<DWORD>(n));
      done += n;
    }
    if (r == 0) r = image->CloseStream(stream, nullptr, 0);
    if (r == 0) r = image->CloseStream(node, nullptr, 0);
  }
  if (r == 0) r = image->CloseStream(folderNode, nullptr, 0);
  if (r == 0) r = image->Close(1);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ReleaseExchBkImage(image);
  *code = r;
  return seconds;
}

// Rewrites the subject line of every hundredth .eml of the lab.
size_t ChangeOnePercent(const fs::path& lab) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(lab / "mail", error), end; it != end && !error; it.increment(error))
    if (it->is_regular_file() && it->path().extension() == ".eml") files.push_back(it->path());
  std::sort(files.begin(), files.end());
  size_t changed = 0;
  for (size_t i = 0; i < files.size(); i += 100) {
    std::vector<uint8_t> bytes = ReadFile(files[i]);
    std::string text(bytes.begin(), bytes.end());
    const size_t at = text.find("Subject: ");
    if (at == std::string::npos) continue;
    text.insert(at + 9, "Changed: ");
    std::ofstream(files[i], std::ios::binary | std::ios::trunc) << text;
    ++changed;
  }
  return changed;
}

// A run's figures; the peak only for a run of its own process, the lab's
// share only for a run through it.
void Print(const char* what, const Run& run, double megabytes, size_t messages) {
  std::printf("%-34s %8.2f s %9.1f MB/s %9.0f msg/s", what, run.seconds,
              run.seconds > 0 ? megabytes / run.seconds : 0.0, run.seconds > 0 ? messages / run.seconds : 0.0);
  if (run.peakKb > 0) std::printf("  peak %7.1f MiB", run.peakKb / 1024.0);
  std::printf("  (exit %d)\n", run.status);
  if (run.labSeconds + run.readySeconds > 0) {
    std::printf("  the lab took %.2f s (%.0f%%)", run.labSeconds + run.readySeconds,
                run.seconds > 0 ? 100 * (run.labSeconds + run.readySeconds) / run.seconds : 0.0);
    if (run.readySeconds > 0) std::printf(", of which %.2f s making the message files ready", run.readySeconds);
    std::printf("\n");
  }
}

struct Setup {
  std::string bin;
  fs::path root;
  uint64_t seed = 7;
  uint64_t mailboxes = 0;  // 0: by the number of messages
};

std::vector<std::string> Env(const fs::path& lab, const std::string& profile, bool ready) {
  std::vector<std::string> env = {"VQ_LAB=" + lab.string(), "VQ_LAB_STATE=" + lab.string() + ".state",
                                  "VQ_IMAGE_PASSWORD=" + std::string(kPassword),
                                  "VQ_SERVICES=MSExchangeIS:running:auto", "VQ_LAB_PROFILE=" + profile};
  if (ready) env.push_back("VQ_LAB_READY_MESSAGES=1");
  return env;
}

Run Backup(const Setup& s, const fs::path& lab, const fs::path& images, const char* type, const std::string& log,
           bool ready = false) {
  const std::string profile = log + ".lab";
  std::error_code error;
  fs::remove(profile, error);
  Run run = Spawn({s.bin + "/vqhost", "--task-name", "bench", "--image", images.string() + "/", "--type", type,
                   "--compression", "1", "--encrypt", "3", "--unattended", "--quiet"},
                  Env(lab, profile, ready), log);
  ReadProfile(profile, &run);
  return run;
}

uint64_t Mailboxes(const Setup& s, uint64_t messages) {
  return s.mailboxes ? s.mailboxes : (messages >= 20000 ? 40 : 10);
}

// mailboxes 0: as the options say.
bool MakeLab(const Setup& s, const fs::path& lab, uint64_t messages, uint64_t mailboxes = 0) {
  std::error_code error;
  fs::remove_all(lab, error);
  fs::remove_all(lab.string() + ".state", error);
  if (mailboxes == 0) mailboxes = Mailboxes(s, messages);
  const Run r = Spawn({s.bin + "/labgen", "--out", lab.string(), "--seed", std::to_string(s.seed), "--messages",
                       std::to_string(messages), "--mailboxes", std::to_string(mailboxes)},
                      {}, (s.root / "labgen.log").string());
  return r.status == 0;
}

// The first of the peers' programs found on the search path.
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  for (size_t at = 0; at <= folders.size();) {
    size_t end = folders.find(':', at);
    if (end == std::string::npos) end = folders.size();
    const fs::path candidate = fs::path(folders.substr(at, end - at)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    at = end + 1;
  }
  return "";
}

struct PeerRuns {
  Run first;
  Run second;
};

// borg (lz4, repokey) and restic over the lab's .eml files: a first and a
// second run of each, as the full and the unchanged incremental; gives
// borg's runs (status -1 when it is not installed).
PeerRuns RunPeers(const Setup& s, const fs::path& lab, double megabytes, size_t messages) {
  PeerRuns borg;
  struct Peer {
    const char* name;
    std::vector<std::string> init;
    std::vector<std::string> backup;
    std::vector<std::string> env;
  };
  const std::string borgRepo = (s.root / "borg").string(), resticRepo = (s.root / "restic").string();
  const std::string mail = (lab / "mail").string();
  std::vector<Peer> peers = {
      {"borg",
       {"init", "--encryption", "repokey", borgRepo},
       {"create", "--compression", "lz4", borgRepo + "::{now}", mail},
       {"BORG_PASSPHRASE=" + std::string(kPassword), "BORG_UNKNOWN_UNENCRYPTED_REPO_ACCESS_IS_OK=yes"}},
      {"restic",
       {"init", "--repo", resticRepo},
       {"backup", "--repo", resticRepo, mail},
       {"RESTIC_PASSWORD=" + std::string(kPassword)}},
  };
  for (Peer& peer : peers) {
    const std::string program = OnPath(peer.name);
    if (program.empty()) {
      std::printf("%-34s not installed\n", peer.name);
      continue;
    }
    std::error_code error;
    fs::remove_all(peer.name == std::string("borg") ? borgRepo : resticRepo, error);
    auto run = [&](const std::vector<std::string>& args, const char* log) {
      std::vector<std::string> argv = {program};
      argv.insert(argv.end(), args.begin(), args.end());
      return Spawn(argv, peer.env, (s.root / log).string());
    };
    run(peer.init, "peer-init.log");
    const Run first = run(peer.backup, "peer-first.log");
    const Run second = run(peer.backup, "peer-second.log");
    Print((std::string(peer.name) + ", first run").c_str(), first, megabytes, messages);
    Print((std::string(peer.name) + ", nothing changed").c_str(), second, megabytes, messages);
    if (peer.name == std::string("borg")) borg = {first, second};
  }
  return borg;
}

double Ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

fs::path LastVolume(const fs::path& images) {
  fs::path last;
  std::error_code error;
  for (fs::recursive_directory_iterator it(images, error), end; it != end && !error; it.increment(error))
    if (it->is_regular_file() && (last.empty() || fs::last_write_time(it->path()) > fs::last_write_time(last)))
      last = it->path();
  return last;
}

}  // namespace

int main(int argc, char** argv) {
  Setup s;
  s.bin = BinFolder(argv[0]);
  uint64_t messages = 10000, grow = 0;
  uint64_t spread = 0;
  bool peers = false;
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      std::printf("%s", kUsage);
      return 0;
    }
    if (flag == "--peers") {
      peers = true;
      continue;
    }
    if (flag == "--messages" || flag == "--mailboxes" || flag == "--grow" || flag == "--spread" || flag == "--seed") {
      char* end = nullptr;
      const uint64_t value = i + 1 < argc ? std::strtoull(argv[i + 1], &end, 10) : 0;
      if (i + 1 >= argc || end == argv[i + 1] || *end != '\0') {
        std::fprintf(stderr, "bench_backup: %s needs a number\n%s", flag.c_str(), kUsage);
        return 2;
      }
      ++i;
      if (flag == "--messages") messages = value;
      if (flag == "--mailboxes") s.mailboxes = value;
      if (flag == "--grow") grow = value;
      if (flag == "--spread") spread = value;
      if (flag == "--seed") s.seed = value;
      continue;
    }
    if (flag.empty() || flag[0] == '-' || !folder.empty()) {
      std::fprintf(stderr, "bench_backup: unknown argument %s\n%s", flag.c_str(), kUsage);
      return 2;
    }
    folder = flag;
  }
  if (folder.empty()) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  s.root = fs::absolute(folder);
  std::error_code error;
  fs::create_directories(s.root, error);
  const fs::path lab = s.root / "lab";
  const fs::path images = s.root / "images";
  if (!MakeLab(s, lab, messages)) {
    std::fprintf(stderr, "bench_backup: labgen failed (see %s)\n", (s.root / "labgen.log").c_str());
    return 1;
  }
  fs::remove_all(images, error);
  fs::create_directories(images, error);

  const Run full = Backup(s, lab, images, "full", (s.root / "full.log").string());
  // The same full backup with the message files ready, into images of its
  // own; the lab's index is warm by now, as it would be for any later run.
  const fs::path readyImages = s.root / "images-ready";
  fs::remove_all(readyImages, error);
  fs::create_directories(readyImages, error);
  const Run ready = Backup(s, lab, readyImages, "full", (s.root / "full-ready.log").string(), true);
  const fs::path extracted = s.root / "extracted";
  fs::remove_all(extracted, error);
  const fs::path volume = LastVolume(images);
  const Run extract = Spawn({"/bin/sh", "-c",
                             "printf '%s\\n' '" + std::string(kPassword) + "' | '" + s.bin + "/vqimage' extract '" +
                                 volume.string() + "' '" + extracted.string() + "'"},
                            {}, (s.root / "extract.log").string());
  // The incrementals run before this process reads the .msg files, so that
  // their children start small (a child's peak counts what it inherits).
  const Run unchanged = Backup(s, lab, images, "incremental", (s.root / "unchanged.log").string());
  const size_t changed = ChangeOnePercent(lab);
  const Run incremental = Backup(s, lab, images, "incremental", (s.root / "incremental.log").string());

  Run big;
  if (grow > 0) {
    const fs::path bigLab = s.root / "lab-grown";
    const fs::path bigImages = s.root / "images-grown";
    if (MakeLab(s, bigLab, grow)) {
      fs::remove_all(bigImages, error);
      fs::create_directories(bigImages, error);
      big = Backup(s, bigLab, bigImages, "full", (s.root / "full-grown.log").string());
    }
  }

  Run spreadFull, spreadUnchanged;
  if (spread > 0) {
    const fs::path spreadLab = s.root / "lab-spread";
    const fs::path spreadImages = s.root / "images-spread";
    if (MakeLab(s, spreadLab, messages, spread)) {
      fs::remove_all(spreadImages, error);
      fs::create_directories(spreadImages, error);
      spreadFull = Backup(s, spreadLab, spreadImages, "full", (s.root / "full-spread.log").string());
      spreadUnchanged = Backup(s, spreadLab, spreadImages, "incremental", (s.root / "unchanged-spread.log").string());
    }
  }

  std::vector<std::vector<uint8_t>> contents;
  uint64_t bytes = 0;
  for (const fs::path& f : MessageFiles(extracted)) {
    contents.push_back(ReadFile(f));
    bytes += contents.back().size();
  }
  const double mb = bytes / 1e6;
  const fs::path ceilingFolder = s.root / "ceiling";
  fs::remove_all(ceilingFolder, error);
  fs::create_directories(ceilingFolder, error);
  uint32_t ceilingCode = 0;
  const double ceiling = Ceiling(contents, ceilingFolder.string(), &ceilingCode);
  contents.clear();
  contents.shrink_to_fit();

  std::printf("bench_backup: lab of %llu messages (seed %llu), %zu .msg files, %.1f MB of .msg bytes\n",
              static_cast<unsigned long long>(messages), static_cast<unsigned long long>(s.seed),
              MessageFiles(extracted).size(), mb);
  if (full.status != 0 || extract.status != 0)
    std::printf("  the full backup or its extraction failed: see %s\n", s.root.c_str());
  Print("full backup", full, mb, MessageFiles(extracted).size());
  Run ceilingRun;
  ceilingRun.seconds = ceiling;
  ceilingRun.status = static_cast<int>(ceilingCode);
  Print("image writer alone (ceiling)", ceilingRun, mb, MessageFiles(extracted).size());
  std::printf("  full / ceiling throughput ratio: %.2f\n", full.seconds > 0 ? ceiling / full.seconds : 0.0);
  Print("full backup, message files ready", ready, mb, MessageFiles(extracted).size());
  const double own = ready.seconds - ready.labSeconds - ready.readySeconds;
  std::printf("  the plug-in's own full: %.2f s; / ceiling throughput ratio: %.2f (goal at least 0.7)\n", own,
              own > 0 ? ceiling / own : 0.0);
  Print("incremental, nothing changed", unchanged, mb, MessageFiles(extracted).size());
  std::printf("  unchanged incremental / full time: %.2f (goal under 0.2); exit %d (39: nothing changed)\n",
              full.seconds > 0 ? unchanged.seconds / full.seconds : 0.0, unchanged.status);
  char what[64];
  std::snprintf(what, sizeof(what), "incremental, %zu changed", changed);
  Print(what, incremental, mb, MessageFiles(extracted).size());
  std::printf("  peak memory of the full backup: %.1f MiB (goal under 100 MiB)\n", full.peakKb / 1024.0);

  if (grow > 0) {
    std::printf(
        "  full backup of %llu messages: %.2f s, peak %.1f MiB against %.1f MiB: %.2f (goal at most 1.2) (exit %d)\n",
        static_cast<unsigned long long>(grow), big.seconds, big.peakKb / 1024.0, full.peakKb / 1024.0,
        Ratio(big.peakKb, full.peakKb), big.status);
  }
  if (spread > 0) {
    const unsigned long long m = Mailboxes(s, messages);
    char line[96];
    std::snprintf(line, sizeof(line), "full backup, %llu mailboxes", static_cast<unsigned long long>(spread));
    Print(line, spreadFull, mb, MessageFiles(extracted).size());
    std::snprintf(line, sizeof(line), "unchanged incremental, %llu mailboxes", static_cast<unsigned long long>(spread));
    Print(line, spreadUnchanged, mb, MessageFiles(extracted).size());
    std::printf(
        "  time per message in %llu mailboxes against %llu: full %.2f, unchanged incremental %.2f (goal at most 1)\n",
        static_cast<unsigned long long>(spread), m, Ratio(spreadFull.seconds, full.seconds),
        Ratio(spreadUnchanged.seconds, unchanged.seconds));
  }
  if (peers) {
    const PeerRuns borg = RunPeers(s, lab, mb, MessageFiles(extracted).size());
    if (borg.first.status == 0 && borg.second.status == 0)
      std::printf("  against borg: full %.2f, unchanged incremental %.2f of its time (goal at most 1)\n",
                  Ratio(full.seconds, borg.first.seconds), Ratio(unchanged.seconds, borg.second.seconds));
  }
  return full.status == 0 ? 0 : 1;
}
