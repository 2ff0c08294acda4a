// vqimage: reads an image chain through the image object.
//
//   vqimage list    VOLUME [--index N]
//   vqimage cat     VOLUME NODE-PATH STREAM-ID [--index N]
//   vqimage extract VOLUME OUT-FOLDER [--index N]
//   vqimage verify  VOLUME
//
// VOLUME is the chain's last volume file; the other volumes are looked for
// in the same folder by their headers. NODE-PATH names the nodes below the
// root separated by '/' (a backslash escapes the next character). When the
// chain is encrypted the password is taken from VQ_IMAGE_PASSWORD, as vqhost
// takes it, or else read from standard input (asked for on a terminal). The
// exit status is 0 on success and 1 with a message on standard error for any
// failure or mismatch (2 for a usage error).
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Platform/Win32/WideText.h"
#include "Tools/imagereader/ChainVerifier.h"
#include "Tools/imagereader/ImageBrowser.h"
#include "Tools/vqimage/NameSanitizer.h"

namespace {

const uint32_t kMessageKind = 10;
const uint32_t kMessageStream = 10;

const char kUsage[] =
    "usage: vqimage list VOLUME [--index N]\n"
    "       vqimage cat VOLUME NODE-PATH STREAM-ID [--index N]\n"
    "       vqimage extract VOLUME OUT-FOLDER [--index N]\n"
    "       vqimage verify VOLUME\n"
    "       vqimage --help\n"
    "VOLUME is the last volume file of the chain; --index N reads backup N (default: the newest).\n"
    "The password of an encrypted chain is taken from the environment variable VQ_IMAGE_PASSWORD,\n"
    "or else read from standard input (asked for on a terminal).\n"
    "Exit status: 0 success, 1 failure or damage found, 2 usage error.\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

std::string Describe(vq::ErrorCode rc) {
  switch (vq::ErrorKind(rc)) {
    case vq::kErrPassword: return "the password is missing or wrong";
    case vq::kErrCodec: return "a block, header or checksum does not match";
    case vq::kErrTrailerMismatch: return "the trailer differs from the header";
    case vq::kErrRecordMissing: return "no such node or stream";
    case vq::kErrGeneral: return "a volume, file or section is missing";
    default: return "image error";
  }
}

int Failed(const std::string& what, vq::ErrorCode rc) {
  char code[32];
  std::snprintf(code, sizeof(code), "0x%x", rc);
  std::fprintf(stderr, "vqimage: %s: %s (error %s, kind %u)\n", what.c_str(), Describe(rc).c_str(), code,
               vq::ErrorKind(rc));
  return 1;
}

// The password from VQ_IMAGE_PASSWORD, else from standard input; echo is
// off on a terminal.
std::u16string AskPassword() {
  if (const char* set = std::getenv("VQ_IMAGE_PASSWORD")) {
    if (*set != 0) return VqUtf8ToWide(set);
  }
  const bool tty = isatty(STDIN_FILENO) != 0;
  termios saved{};
  if (tty) {
    std::fprintf(stderr, "Password: ");
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  std::getline(std::cin, line);
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fprintf(stderr, "\n");
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::u16string wide = VqUtf8ToWide(line);
  std::fill(line.begin(), line.end(), '\0');
  return wide;
}

// A name as list prints it between quotes: control characters, the quote
// and the backslash escaped, so no name can make a line of its own or move
// the terminal's cursor.
std::string PrintableName(const std::u16string& name) {
  std::string out;
  std::u16string run;  // printable characters, converted together (pairs stay whole)
  for (char16_t c : name) {
    const char* named = c == u'\n'   ? "\\n"
                        : c == u'\r' ? "\\r"
                        : c == u'\t' ? "\\t"
                        : c == u'"'  ? "\\\""
                        : c == u'\\' ? "\\\\"
                                     : nullptr;
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    if (named == nullptr && !control) {
      run.push_back(c);
      continue;
    }
    out += VqWideToUtf8(run);
    run.clear();
    if (named != nullptr) {
      out += named;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof(hex), c < 0x80 ? "\\x%02x" : "\\u%04x", static_cast<unsigned>(c));
      out += hex;
    }
  }
  return out + VqWideToUtf8(run);
}

std::string KindText(uint32_t kind) { return kind == 0xFFFFFFFFu ? "root" : std::to_string(kind); }

// Names separated by '/'; a backslash takes the next character as it is
// (a name with a '/' of its own is written "a\/b").
std::vector<std::u16string> SplitPath(const std::string& path) {
  std::vector<std::u16string> parts;
  std::string part;
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '\\' && i + 1 < path.size()) {
      part.push_back(path[++i]);
    } else if (c == '/') {
      if (!part.empty()) parts.push_back(VqUtf8ToWide(part));
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(VqUtf8ToWide(part));
  return parts;
}

struct Options {
  std::vector<std::string> args;
  long index = -1;
};

bool ParseOptions(int argc, char** argv, Options* out) {
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--index") {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      errno = 0;
      const long v = std::strtol(argv[++i], &end, 10);
      if (errno != 0 || end == argv[i] || *end != 0 || v < 0 || v > 0x7FFFFFFF) return false;
      out->index = v;
    } else {
      out->args.push_back(a);
    }
  }
  return true;
}

// Backup indexes as "0 to 40", or "0, 2, 5" when they are not a run.
std::string IndexList(const std::vector<uint32_t>& indexes) {
  if (indexes.size() > 2 && indexes.back() - indexes.front() + 1 == indexes.size())
    return std::to_string(indexes.front()) + " to " + std::to_string(indexes.back());
  std::string out;
  for (uint32_t i : indexes) out += (out.empty() ? "" : ", ") + std::to_string(i);
  return out;
}

int OpenChain(const std::string& volume, long index, VolumeFolder* folder, ImageBrowser* browser) {
  std::string error;
  if (!folder->Scan(volume, &error)) {
    std::fprintf(stderr, "vqimage: %s\n", error.c_str());
    return 1;
  }
  const std::vector<uint32_t>& indexes = folder->BackupIndexes();
  if (index >= 0 && !indexes.empty() &&
      std::find(indexes.begin(), indexes.end(), static_cast<uint32_t>(index)) == indexes.end()) {
    std::fprintf(stderr, "vqimage: the chain has no backup %ld: its backups are %s\n", index,
                 IndexList(indexes).c_str());
    return 1;
  }
  std::u16string password;
  if (folder->Last().header[45] != 0) password = AskPassword();
  const vq::ErrorCode rc = browser->Open(*folder, index, password);
  std::fill(password.begin(), password.end(), u'\0');
  if (rc != 0) return Failed("cannot open " + volume, rc);
  return 0;
}

int List(const Options& o) {
  if (o.args.size() != 1) return Usage();
  VolumeFolder folder;
  ImageBrowser browser;
  if (int r = OpenChain(o.args[0], o.index, &folder, &browser)) return r;
  std::string out;
  const vq::ErrorCode rc = browser.Walk([&](const BrowseNode& node, int depth) {
    std::string line(static_cast<size_t>(depth) * 2, ' ');
    line += KindText(node.kind) + " \"" + PrintableName(node.name) + "\"";
    for (const ExchStreamEntry& s : node.streams)
      line += " " + std::to_string(s.nStreamId) + "=" + std::to_string(s.nLength);
    out += line + "\n";
    return true;
  });
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (rc != 0) return Failed("cannot list the node tree", rc);
  return 0;
}

int Cat(const Options& o) {
  if (o.args.size() != 3) return Usage();
  char* end = nullptr;
  const unsigned long id = std::strtoul(o.args[2].c_str(), &end, 10);
  if (end == o.args[2].c_str() || *end != 0 || id > 0xFFFFFFFFul) return Usage();
  VolumeFolder folder;
  ImageBrowser browser;
  if (int r = OpenChain(o.args[0], o.index, &folder, &browser)) return r;
  uint32_t node = 0;
  vq::ErrorCode rc = browser.FindNode(SplitPath(o.args[1]), &node);
  if (rc != 0) return Failed("node " + o.args[1], rc);
  rc = browser.ReadStream(node, static_cast<uint32_t>(id),
                          [](const uint8_t* data, uint32_t n) { return std::fwrite(data, 1, n, stdout) == n; });
  std::fflush(stdout);
  if (rc != 0) return Failed("stream " + o.args[2] + " of " + o.args[1], rc);
  return 0;
}

// The output tree of extract: every folder and file is made relative to its
// parent folder's handle, and no symbolic link is followed, so nothing is
// written outside the output folder whatever it already holds.
class OutputTree {
 public:
  ~OutputTree() {
    for (int fd : m_dirs) close(fd);
  }
  bool OpenRoot(const std::string& root, std::string* error) {
    if (mkdir(root.c_str(), 0755) != 0 && errno != EEXIST) return Fail("cannot create " + root, error);
    const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail("cannot open " + root, error);
    m_dirs.push_back(fd);
    m_paths.push_back(root);
    return true;
  }
  // Keeps the folders of depths below `depth` (the root is depth 0).
  void Truncate(size_t depth) {
    while (m_dirs.size() > depth) {
      close(m_dirs.back());
      m_dirs.pop_back();
      m_paths.pop_back();
    }
  }
  const std::string& Path() const { return m_paths.back(); }
  bool MakeFolder(const std::string& name, std::string* error) {
    const std::string path = Path() + "/" + name;
    if (mkdirat(m_dirs.back(), name.c_str(), 0755) != 0 && errno != EEXIST) return Fail("cannot create " + path, error);
    const int fd = openat(m_dirs.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Refused(path, error);
    m_dirs.push_back(fd);
    m_paths.push_back(path);
    return true;
  }
  FILE* CreateFile(const std::string& name, std::string* error) {
    const std::string path = Path() + "/" + name;
    const int fd = openat(m_dirs.back(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      Refused(path, error);
      return nullptr;
    }
    FILE* f = fdopen(fd, "wb");
    if (f == nullptr) close(fd);
    return f;
  }
  // Removes a file of the folder in hand (one whose content could not be
  // written whole).
  void RemoveFile(const std::string& name) { unlinkat(m_dirs.back(), name.c_str(), 0); }

 private:
  static bool Fail(const std::string& text, std::string* error) {
    *error = text + ": " + std::strerror(errno);
    return false;
  }
  // A symbolic link (or anything but a folder or file) in the way is refused.
  static bool Refused(const std::string& path, std::string* error) {
    if (errno == ELOOP || errno == ENOTDIR) {
      *error = path + " is a symbolic link or not a folder: nothing is written through it";
      return false;
    }
    return Fail("cannot create " + path, error);
  }

  std::vector<int> m_dirs;
  std::vector<std::string> m_paths;
};

int Extract(const Options& o) {
  if (o.args.size() != 2) return Usage();
  VolumeFolder folder;
  ImageBrowser browser;
  if (int r = OpenChain(o.args[0], o.index, &folder, &browser)) return r;
  OutputTree tree;
  std::string error;
  if (!tree.OpenRoot(o.args[1], &error)) {
    std::fprintf(stderr, "vqimage: %s\n", error.c_str());
    return 1;
  }
  // The names used in each folder.
  std::map<std::string, std::set<std::string>> used;
  size_t extracted = 0;
  // Messages that could not be read: named as they are met, and the walk
  // goes on with the next one.
  size_t unreadable = 0;
  vq::ErrorCode rc = browser.Walk([&](const BrowseNode& node, int depth) {
    if (depth == 0) return true;
    tree.Truncate(static_cast<size_t>(depth));
    const std::string parent = tree.Path();
    const bool message = node.kind == kMessageKind;
    const std::string name = UniqueName(SanitizeName(VqWideToUtf8(node.name)), message ? ".msg" : "", &used[parent]);
    bool hasContent = false;
    for (const ExchStreamEntry& s : node.streams) hasContent = hasContent || s.nStreamId == kMessageStream;
    if (message) {
      if (hasContent) {
        FILE* f = tree.CreateFile(name, &error);
        if (f == nullptr) return false;
        bool written = true;
        const vq::ErrorCode r =
            browser.ReadStream(node.handle, kMessageStream, [f, &written](const uint8_t* data, uint32_t n) {
              written = std::fwrite(data, 1, n, f) == n;
              return written;
            });
        const bool closed = std::fclose(f) == 0 && written;
        if (r != 0 && written) {
          // No empty or partial file is left for it.
          tree.RemoveFile(name);
          std::fprintf(stderr, "vqimage: message %s/%s not extracted: %s\n", parent.c_str(), name.c_str(),
                       Describe(r).c_str());
          ++unreadable;
        } else if (!closed) {
          tree.RemoveFile(name);
          error = "cannot write " + parent + "/" + name + ": " + std::strerror(errno);
          return false;
        } else {
          ++extracted;
        }
      }
      // The children of a message have no folder of their own: they go
      // beside it, as before.
      tree.Truncate(static_cast<size_t>(depth));
      if (!tree.MakeFolder(".", &error)) return false;
      return true;
    }
    return tree.MakeFolder(name, &error);
  });
  if (!error.empty()) {
    std::fprintf(stderr, "vqimage: %s\n", error.c_str());
    return 1;
  }
  if (rc != 0) return Failed("cannot walk the node tree", rc);
  std::printf("%zu messages extracted\n", extracted);
  if (unreadable > 0) {
    std::fprintf(stderr, "vqimage: extract FAILED: %zu message(s) could not be read (named above)\n", unreadable);
    return 1;
  }
  return 0;
}

int Verify(const Options& o) {
  if (o.args.size() != 1 || o.index >= 0) return Usage();
  VolumeFolder folder;
  std::string error;
  if (!folder.Scan(o.args[0], &error)) {
    std::fprintf(stderr, "vqimage: %s\n", error.c_str());
    return 1;
  }
  for (const std::string& w : folder.Warnings()) std::fprintf(stderr, "vqimage: warning: %s\n", w.c_str());
  std::vector<std::string> problems;
  ChainVerifier chain(folder);
  chain.Run(&problems);
  std::u16string password;
  if (folder.Last().header[45] != 0) password = AskPassword();
  uint64_t blocks = 0;
  // A block that several backups refer to is checked once.
  CheckedBlocks checked;
  // Volumes the folder lacks: a backup before the newest that a missing
  // volume may belong to (one written by it or before it) is passed over;
  // the newest backup is always read, and shows whether it needs them.
  const std::vector<uint32_t>& indexes = chain.BackupIndexes();
  const uint32_t newest = indexes.empty() ? 0 : indexes.back();
  std::vector<uint32_t> passedOver;
  size_t verified = 0;
  for (uint32_t index : indexes) {
    bool needsMissing = false;
    for (const ChainVerifier::MissingVolume& m : chain.Missing()) needsMissing = needsMissing || m.backupIndex <= index;
    if (index != newest && needsMissing) {
      passedOver.push_back(index);
      continue;
    }
    ++verified;
    ImageBrowser browser;
    vq::ErrorCode rc = browser.Open(folder, static_cast<long>(index), password);
    if (rc != 0) {
      problems.push_back("backup " + std::to_string(index) + ": cannot be opened: " + Describe(rc));
      if (vq::ErrorKind(rc) == vq::kErrPassword) break;
      continue;
    }
    std::string where;
    rc = browser.Walk([&](const BrowseNode& node, int) {
      for (const ExchStreamEntry& s : node.streams) {
        const vq::ErrorCode r = browser.VisitStream(node.handle, s.nStreamId, &blocks, &checked);
        if (r != 0) {
          problems.push_back("backup " + std::to_string(index) + ": stream " + std::to_string(s.nStreamId) +
                             " of node \"" + VqWideToUtf8(node.name) + "\": " + Describe(r));
        }
      }
      return true;
    });
    if (rc != 0) problems.push_back("backup " + std::to_string(index) + ": node tree: " + Describe(rc));
  }
  std::fill(password.begin(), password.end(), u'\0');
  // Missing volumes that only earlier backups wrote, while the newest backup
  // read whole without them, are of those backups alone; any other missing
  // volume is a problem.
  bool earlierOnly = problems.empty();
  for (const ChainVerifier::MissingVolume& m : chain.Missing()) earlierOnly = earlierOnly && m.backupIndex < newest;
  for (const ChainVerifier::MissingVolume& m : chain.Missing()) {
    const std::string volume =
        "volume " + std::to_string(m.volume) + " (of backup " + std::to_string(m.backupIndex) + ")";
    if (earlierOnly) {
      std::fprintf(stderr,
                   "vqimage: warning: %s is not in the folder: it belongs only to earlier backups, the newest "
                   "backup does not need it\n",
                   volume.c_str());
    } else {
      problems.push_back(volume + " is missing from the folder");
    }
  }
  if (earlierOnly && !passedOver.empty()) {
    std::fprintf(stderr, "vqimage: warning: backup(s) %s not verified: they need the volumes not in the folder\n",
                 IndexList(passedOver).c_str());
  }
  for (const std::string& p : problems) std::fprintf(stderr, "vqimage: %s\n", p.c_str());
  if (!problems.empty()) {
    std::fprintf(stderr, "vqimage: verify FAILED: %zu problem(s)\n", problems.size());
    return 1;
  }
  std::printf("ok: %zu volume(s), %zu backup(s), %llu block(s) checked\n", folder.Volumes().size(), verified,
              static_cast<unsigned long long>(blocks));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 3) return Usage();
  Options o;
  if (!ParseOptions(argc, argv, &o)) return Usage();
  const std::string cmd = argv[1];
  if (cmd == "list") return List(o);
  if (cmd == "cat") return Cat(o);
  if (cmd == "extract") return Extract(o);
  if (cmd == "verify") return Verify(o);
  return Usage();
}
