// vqimage, the image check and the independent reader against image sets
// written by the engine: listings agree, every checksum is verified, and a
// flipped byte in any block is found.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "ExchangeBackup/ImageProc/ByteOrder.h"
#include "ExchangeBackup/ImageProc/ExchBkImage.h"
#include "ExchangeBackup/SiblingLoader.h"
#include "Platform/Win32/WideText.h"
#include "Tools/imagereader/ImageCheck.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/SourceTree.h"
#include "tests/support/TestVolumes.h"

namespace {

struct ImageDeleter {
  void operator()(CExchBkImage* p) const { ReleaseExchBkImage(p); }
};
using ImagePtr = std::unique_ptr<CExchBkImage, ImageDeleter>;

struct Outcome {
  int status;
  std::string out;
};

// Runs a shell command with `input` on its standard input.
Outcome Shell(const std::string& command, const std::string& input = "") {
  const std::string full = "printf '%s\\n' '" + input + "' | " + command + " 2>/dev/null";
  Outcome r{-1, ""};
  FILE* p = popen(full.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string Reader() { return "python3 " + vqtest::SourcePath("tests/imagereader/image_reader.py"); }

const uint8_t kTaskId[16] = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE, 1, 2, 3, 4, 5, 6, 7, 8};

class Tools : public ::testing::Test {
 protected:
  Tools() : volumes(tmp.path() + "/set") {
    std::error_code ec;
    std::filesystem::create_directories(tmp.path() + "/set", ec);
    if (ec) ADD_FAILURE() << ec.message();
  }

  // Full backup, then an incremental that changes one message and adds one.
  void WriteChain(uint8_t codec, uint8_t crypt) {
    for (int backup = 0; backup < 2; ++backup) {
      ImagePtr image(CreateExchBkImage());
      ImageParam p = WriteParam(backup, codec, crypt, backup ? volumes.LastVolume() : "");
      ASSERT_EQ(image->Open(&p, &TestVolumes::Callback, &volumes), 0u);
      const DWORD server = image->AddChildNode(0, u"EXCH01", 1, nullptr);
      ASSERT_EQ(WriteWholeStream(image.get(), server, 1, MakeData(200, 1)), 0u);
      const DWORD folder = image->AddChildNode(server, u"Inbox/Sub \u00e4", 9, nullptr);
      for (int i = 0; i < 3 + backup; ++i) {
        const std::u16string name = u"m" + std::u16string(1, static_cast<char16_t>(u'0' + i));
        const DWORD msg = image->AddChildNode(folder, name.c_str(), 10, nullptr);
        ASSERT_EQ(WriteWholeStream(image.get(), msg, 1, MakeData(50, 10 + i)), 0u);
        content[i] = MakeData(i == 1 ? 700000 : 3000 * (i + 1), backup && i == 1 ? 99 : 20 + i);
        ASSERT_EQ(WriteWholeStream(image.get(), msg, 10, content[i]), 0u);
        ASSERT_EQ(image->CloseStream(msg, nullptr, 0), 0u);
      }
      ASSERT_EQ(image->CloseStream(folder, nullptr, 0), 0u);
      ASSERT_EQ(image->CloseStream(server, nullptr, 0), 0u);
      ASSERT_EQ(image->Close(1), 0u);
    }
  }

  // Continues the chain of WriteChain as a full backup (operation 3) under
  // a new creation time: every block the newest backup holds is copied.
  void ContinueAsFull() {
    ImagePtr image(CreateExchBkImage());
    ImageParam p = WriteParam(0, 1, 0, volumes.LastVolume());
    p.nOperation = vq::kImageOpContinueAsFull;
    p.nBackupIndex = 1;
    p.tmCreate.day = 27;
    ASSERT_EQ(image->Open(&p, &TestVolumes::Callback, &volumes), 0u);
    ASSERT_EQ(image->CopyExtents(&p, [](void*, DWORD, DWORD) -> DWORD { return 0; }), 0u);
    ASSERT_EQ(image->Close(1), 0u);
  }

  std::string Vqimage(const std::string& args) { return "./vqimage " + args; }

  vqtest::TestFolder tmp;
  TestVolumes volumes;
  std::vector<uint8_t> content[4];
};

TEST_F(Tools, ListAgreesWithTheIndependentReader) {
  WriteChain(1, 0);
  const Outcome list = Shell(Vqimage("list " + volumes.LastVolume()));
  ASSERT_EQ(list.status, 0);
  EXPECT_NE(list.out.find("  1 \"EXCH01\" 1=200\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("      10 \"m1\" 1=50 10=700000\n"), std::string::npos) << list.out;
  const Outcome python = Shell(Reader() + " list " + volumes.Folder());
  ASSERT_EQ(python.status, 0);
  EXPECT_EQ(list.out, python.out);
  // The first backup too, by its index.
  const Outcome first = Shell(Vqimage("list " + volumes.LastVolume() + " --index 0"));
  const Outcome firstPy = Shell(Reader() + " list " + volumes.Folder() + " --index 0");
  ASSERT_EQ(first.status, 0);
  EXPECT_EQ(first.out, firstPy.out);
  EXPECT_EQ(first.out.find("\"m3\""), std::string::npos);
  EXPECT_EQ(Shell(Reader() + " verify " + volumes.Folder()).status, 0);
}

TEST_F(Tools, RolledChainVerifiesEveryVolume) {
  volumes.limit = 600 * 1024;
  WriteChain(0, 1);
  ASSERT_GE(volumes.Files().size(), 4u);
  const Outcome verify = Shell(Vqimage("verify " + volumes.LastVolume()), "secret");
  EXPECT_EQ(verify.status, 0) << verify.out;
  EXPECT_EQ(Shell(Vqimage("list " + volumes.LastVolume()), "secret").out,
            Shell(Reader() + " list " + volumes.Folder() + " --password secret").out);
  // A volume's running CRC-64 covers its padding too.
  std::vector<uint8_t> first = ReadAll(volumes.Files()[0]);
  first[first.size() - 1] ^= 1;
  WriteAll(volumes.Files()[0], first);
  EXPECT_EQ(Shell(Vqimage("verify " + volumes.LastVolume()), "secret").status, 1);
}

TEST_F(Tools, EncryptedSetNeedsItsPassword) {
  WriteChain(5, 3);
  const Outcome list = Shell(Vqimage("list " + volumes.LastVolume()), "secret");
  ASSERT_EQ(list.status, 0);
  EXPECT_EQ(list.out, Shell(Reader() + " list " + volumes.Folder() + " --password secret").out);
  EXPECT_EQ(Shell(Vqimage("verify " + volumes.LastVolume()), "secret").status, 0);
  EXPECT_EQ(Shell(Vqimage("list " + volumes.LastVolume()), "wrong").status, 1);
  EXPECT_EQ(Shell(Vqimage("verify " + volumes.LastVolume()), "wrong").status, 1);
  std::string problem;
  EXPECT_EQ(CheckTaskImage(volumes.Folder(), kTaskId, u"secret", &problem), 0u) << problem;
  EXPECT_EQ(vq::ErrorKind(CheckTaskImage(volumes.Folder(), kTaskId, u"wrong", &problem)), vq::kErrPassword);
}

TEST_F(Tools, CatAndExtractGiveTheStreams) {
  WriteChain(3, 0);
  const Outcome cat = Shell(Vqimage("cat " + volumes.LastVolume() + " 'EXCH01/Inbox\\/Sub \xc3\xa4/m1' 10"));
  ASSERT_EQ(cat.status, 0);
  EXPECT_TRUE(std::vector<uint8_t>(cat.out.begin(), cat.out.end()) == content[1]);
  EXPECT_EQ(Shell(Vqimage("cat " + volumes.LastVolume() + " EXCH01/none 10")).status, 1);
  const std::string out = tmp.path() + "/out";
  ASSERT_EQ(Shell(Vqimage("extract " + volumes.LastVolume() + " " + out)).status, 0);
  // The '/' of a node name cannot make a folder of its own.
  for (int i = 0; i < 4; ++i) {
    const std::string path = out + "/EXCH01/Inbox_Sub \xc3\xa4/m" + std::to_string(i) + ".msg";
    EXPECT_TRUE(ReadAll(path) == content[i]) << path;
  }
}

TEST_F(Tools, FlippedByteInAnyBlockIsFound) {
  WriteChain(0, 0);
  ASSERT_EQ(Shell(Vqimage("verify " + volumes.LastVolume())).status, 0);
  std::string problem;
  ASSERT_EQ(CheckTaskImage(volumes.Folder(), kTaskId, u"", &problem), 0u) << problem;
  const std::vector<std::string> files = volumes.Files();
  ASSERT_EQ(files.size(), 2u);
  // Places inside stored stream blocks of both volumes, and the sections.
  // The image check reads the newest backup, which no longer refers to the
  // first backup's blocks of the message that changed (m1, in the middle of
  // volume 0); vqimage verify reads every backup.
  struct Spot {
    size_t file;
    size_t offset;
    bool newest;
  };
  const std::vector<uint8_t> first = ReadAll(files[0]);
  const uint64_t firstBlocks = StreamBytesInLastVolume(files[0]);
  const std::vector<Spot> spots = {
      {0, 4224 + 10, true}, {0, 4224 + firstBlocks / 2, false},  {0, 4224 + firstBlocks - 1, true},
      {1, 4224 + 5, true},  {0, 4224 + firstBlocks + 20, false}, {0, 200, false}};
  for (const Spot& s : spots) {
    SCOPED_TRACE(std::to_string(s.file) + ":" + std::to_string(s.offset));
    const std::vector<uint8_t> original = ReadAll(files[s.file]);
    std::vector<uint8_t> damaged = original;
    ASSERT_LT(s.offset, damaged.size());
    damaged[s.offset] ^= 0x20;
    WriteAll(files[s.file], damaged);
    const Outcome verify = Shell(Vqimage("verify " + volumes.LastVolume()));
    EXPECT_EQ(verify.status, 1);
    if (s.newest) {
      EXPECT_NE(CheckTaskImage(volumes.Folder(), kTaskId, u"", &problem), 0u);
      EXPECT_NE(Shell(Reader() + " verify " + volumes.Folder()).status, 0);
    }
    WriteAll(files[s.file], original);
  }
  (void)first;
}

TEST_F(Tools, DravixImageCheckReadsEveryBlock) {
  WriteChain(6, 1);
  IDravix* dravix = GetDravix("Dravix");
  ASSERT_NE(dravix, nullptr);
  std::vector<uint8_t> body(11901, 0);
  std::memcpy(body.data(), kTaskId, 16);
  const std::u16string password = u"secret";
  for (size_t i = 0; i < password.size(); ++i) vq::StoreU16(&body[9725 + 2 * i], password[i]);
  const std::u16string folder = VqUtf8ToWide(volumes.Folder() + "/");
  ASSERT_EQ(dravix->SetupTask(folder.c_str(), body.data(), 1, 1), 0u);
  EXPECT_EQ(dravix->CheckImage(0, 1), 0u);
  // A flipped byte in a block of the newest backup fails the check.
  const std::string last = volumes.LastVolume();
  std::vector<uint8_t> data = ReadAll(last);
  data[4224 + 3] ^= 1;
  WriteAll(last, data);
  EXPECT_EQ(vq::ErrorKind(dravix->CheckImage(0, 1)), vq::kErrCodec);
  dravix->Release();
}

// A copy of a volume with one byte of its stream blocks changed.
std::vector<uint8_t> Spoiled(const std::string& path) {
  std::vector<uint8_t> data = ReadAll(path);
  data[4224 + 10] ^= 0x20;
  return data;
}

// The scan opens a volume file by the path the image object is handed,
// mapped as the image object maps it: a name with a backslash names the
// same file for both, so what is checked is what is read.
TEST_F(Tools, ScanAndImageObjectReadTheSameFileForANameWithABackslash) {
  WriteChain(1, 0);
  const std::string first = volumes.PathOf(0), last = volumes.LastVolume();
  std::filesystem::create_directories(volumes.Folder() + "/sub");
  std::filesystem::rename(first, volumes.Folder() + "/sub/vol0000.img");
  WriteAll(volumes.Folder() + "/sub\\vol0000.img", Spoiled(volumes.Folder() + "/sub/vol0000.img"));
  const ProgramRun verify = RunProgram(Vqimage("verify " + last) + " 2>&1");
  EXPECT_EQ(verify.status, 0) << verify.output;
}

// The path given is the file read: a name the image layer would read as
// another file (its backslash taken for a folder separator) is refused.
TEST_F(Tools, AVolumePathWithABackslashIsRefused) {
  WriteChain(1, 0);
  const std::string last = volumes.LastVolume();
  std::filesystem::create_directories(volumes.Folder() + "/x");
  std::filesystem::copy_file(last, volumes.Folder() + "/x/y.img");
  WriteAll(volumes.Folder() + "/x\\y.img", Spoiled(last));
  for (const char* command : {"verify", "list"}) {
    const ProgramRun run = RunProgram(Vqimage(std::string(command) + " '" + volumes.Folder() + "/x\\y.img' 2>&1"));
    EXPECT_EQ(run.status, 1) << command << "\n" << run.output;
    EXPECT_NE(run.output.find("backslash"), std::string::npos) << command << "\n" << run.output;
  }
}

// A stored block that several backups refer to is checked once. The first
// backup stores 9 blocks (the server's stream, and per message a record
// block and 1, 3 and 1 content blocks); the second keeps every block but
// the 3 of the message it changes and stores 2 for the one it adds: 14
// blocks in the chain, where walking each backup whole reads 20.
TEST_F(Tools, VerifyChecksEachStoredBlockOnce) {
  WriteChain(1, 0);
  const ProgramRun verify = RunProgram(Vqimage("verify " + volumes.LastVolume()) + " 2>&1");
  EXPECT_EQ(verify.status, 0) << verify.output;
  EXPECT_NE(verify.output.find("2 backup(s), 14 block(s) checked"), std::string::npos) << verify.output;
  // A damaged block that both backups share is still found.
  std::vector<uint8_t> first = ReadAll(volumes.PathOf(0));
  first[4224 + 10] ^= 0x20;
  WriteAll(volumes.PathOf(0), first);
  EXPECT_EQ(RunProgram(Vqimage("verify " + volumes.LastVolume()) + " 2>&1").status, 1);
}

// A volume in the middle of a set is named as such, with the set's last
// volume; it is not taken for a cut-short one.
TEST_F(Tools, AVolumeThatIsNotTheLastOfItsSetSaysSo) {
  volumes.limit = 600 * 1024;
  WriteChain(0, 0);
  const std::vector<std::string> files = volumes.Files();
  ASSERT_GE(files.size(), 3u);
  const std::string last = volumes.LastVolume();
  for (const char* command : {"verify", "list"}) {
    const ProgramRun run = RunProgram(Vqimage(std::string(command) + " " + files[0]) + " 2>&1");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("is volume 0 of its set, not the last one: give the set's last volume, " + last),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("trailer differs"), std::string::npos) << run.output;
  }
}

// An index the chain does not hold is named with the ones it holds.
TEST_F(Tools, AnIndexBeyondTheChainNamesTheBackupsThere) {
  WriteChain(1, 0);
  for (const char* command : {"list", "extract"}) {
    const std::string args = std::string(command) + " " + volumes.LastVolume() +
                             (std::string(command) == "extract" ? " " + tmp.File("out") : "") + " --index 7";
    const ProgramRun run = RunProgram(Vqimage(args) + " 2>&1");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("no backup 7: its backups are 0, 1"), std::string::npos) << run.output;
  }
}

// The password comes from VQ_IMAGE_PASSWORD as for vqhost, else from
// standard input; the help says so, on standard output.
TEST_F(Tools, ThePasswordComesFromTheEnvironment) {
  WriteChain(1, 1);
  const std::string last = volumes.LastVolume();
  EXPECT_EQ(RunProgram("VQ_IMAGE_PASSWORD=secret " + Vqimage("verify " + last) + " </dev/null 2>&1").status, 0);
  EXPECT_EQ(RunProgram("VQ_IMAGE_PASSWORD=wrong " + Vqimage("list " + last) + " </dev/null 2>&1").status, 1);
  EXPECT_EQ(RunProgram("echo secret | " + Vqimage("list " + last) + " 2>&1").status, 0);
  const ProgramRun help = RunProgram(Vqimage("--help") + " 2>/dev/null");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("VQ_IMAGE_PASSWORD"), std::string::npos) << help.output;
  EXPECT_NE(help.output.find("usage: vqimage list"), std::string::npos) << help.output;
}

// Files of a killed try claim volumes of the chain under other names: the
// one that agrees with the chain's tail is taken, the others are named.
TEST_F(Tools, LeftoverCopiesOfAVolumeAreNamedAndPassedOver) {
  WriteChain(1, 0);
  const std::string first = volumes.PathOf(0), last = volumes.LastVolume();
  for (const char* name : {"a_try.img", "b_try.img", "c_try.img", "x_try.img", "y_try.img"})
    WriteAll(volumes.Folder() + "/" + name, Spoiled(first));
  ProgramRun verify = RunProgram(Vqimage("verify " + last) + " 2>&1");
  EXPECT_EQ(verify.status, 0) << verify.output;
  EXPECT_NE(verify.output.find("a_try.img is left over"), std::string::npos) << verify.output;
  EXPECT_NE(verify.output.find("y_try.img is left over"), std::string::npos) << verify.output;
  // When no file agrees, the files are named.
  WriteAll(first, Spoiled(first));
  verify = RunProgram(Vqimage("verify " + last) + " 2>&1");
  EXPECT_EQ(verify.status, 1) << verify.output;
  EXPECT_NE(verify.output.find("agrees with the chain"), std::string::npos) << verify.output;
  EXPECT_NE(verify.output.find("vol0000.img"), std::string::npos) << verify.output;
}

// Continued as a full backup: the new volumes carry a new image id, the
// older ones keep theirs.
TEST_F(Tools, AChainContinuedAsAFullBackupVerifies) {
  WriteChain(1, 0);
  ContinueAsFull();
  const ProgramRun verify = RunProgram(Vqimage("verify " + volumes.LastVolume()) + " 2>&1");
  EXPECT_EQ(verify.status, 0) << verify.output;
  EXPECT_NE(verify.output.find("3 backup(s)"), std::string::npos) << verify.output;
}

// The same chain with the volumes of its earlier backups removed: the newest
// backup, a full copy of what it holds, verifies; the volumes are named as
// the earlier backups' own. Without the newest volume of the full backup it
// was continued from, an incremental chain does not verify.
TEST_F(Tools, AConsolidatedChainVerifiesWithoutItsEarlierVolumes) {
  WriteChain(1, 0);
  const std::vector<std::string> earlier = volumes.Files();
  ASSERT_EQ(earlier.size(), 2u);
  ContinueAsFull();
  for (const std::string& f : earlier) std::filesystem::remove(f);
  const ProgramRun verify = RunProgram(Vqimage("verify " + volumes.LastVolume()) + " 2>&1");
  EXPECT_EQ(verify.status, 0) << verify.output;
  for (const char* named : {"volume 0 (of backup 0) is not in the folder: it belongs only to earlier backups",
                            "volume 1 (of backup 1) is not in the folder: it belongs only to earlier backups",
                            "backup(s) 0, 1 not verified", "ok: 1 volume(s), 1 backup(s)"})
    EXPECT_NE(verify.output.find(named), std::string::npos) << named << "\n" << verify.output;

  // An incremental backup keeps the unchanged blocks where the full backup
  // stored them: it needs the full backup's volume.
  vqtest::TestFolder other;
  TestVolumes chain(other.path());
  for (int backup = 0; backup < 2; ++backup) {
    ImagePtr image(CreateExchBkImage());
    ImageParam p = WriteParam(backup, 1, 0, backup ? chain.LastVolume() : "");
    ASSERT_EQ(image->Open(&p, &TestVolumes::Callback, &chain), 0u);
    for (int n = 0; n <= backup; ++n) {
      const DWORD node = image->AddChildNode(0, n == 0 ? u"kept" : u"added", 10, nullptr);
      ASSERT_EQ(WriteWholeStream(image.get(), node, 10, MakeData(3000, 7 + n)), 0u);
      ASSERT_EQ(image->CloseStream(node, nullptr, 0), 0u);
    }
    ASSERT_EQ(image->Close(1), 0u);
  }
  std::filesystem::remove(chain.PathOf(0));
  const ProgramRun broken = RunProgram(Vqimage("verify " + chain.LastVolume()) + " 2>&1");
  EXPECT_EQ(broken.status, 1) << broken.output;
  EXPECT_NE(broken.output.find("volume 0 (of backup 0) is missing from the folder"), std::string::npos)
      << broken.output;
}

// The largest resident size of a command, in kilobytes, -1 when it fails.
// A small process starts it: a child forked from this test would count the
// test's own memory as its own.
long PeakKilobytes(const std::string& command) {
  const ProgramRun run = RunProgram(
      "python3 -c 'import resource, subprocess, sys\n"
      "r = subprocess.run(sys.argv[1], shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)\n"
      "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss if r.returncode == 0 else -1)' '" +
      command + "'");
  return run.status == 0 ? std::atol(run.output.c_str()) : -1;
}

// Verify works a block at a time: a volume eight times larger does not take
// eight times the memory.
TEST_F(Tools, VerifyMemoryDoesNotGrowWithTheVolume) {
  long peak[2] = {0, 0};
  for (int run = 0; run < 2; ++run) {
    vqtest::TestFolder folder;
    TestVolumes set(folder.path());
    ImagePtr image(CreateExchBkImage());
    ImageParam p = WriteParam(0, 0, 0, "");
    ASSERT_EQ(image->Open(&p, &TestVolumes::Callback, &set), 0u);
    const DWORD node = image->AddChildNode(0, u"big", 10, nullptr);
    ASSERT_EQ(
        WriteWholeStream(image.get(), node, 10, MakeData(run == 0 ? (8u << 20) : (64u << 20), 3), nullptr, 1u << 20),
        0u);
    ASSERT_EQ(image->CloseStream(node, nullptr, 0), 0u);
    ASSERT_EQ(image->Close(1), 0u);
    peak[run] = PeakKilobytes(Vqimage("verify " + set.LastVolume()));
    ASSERT_GT(peak[run], 0);
  }
  EXPECT_LT(peak[1] - peak[0], 24 * 1024) << peak[0] << " KB for 8 MB, " << peak[1] << " KB for 64 MB";
}

// Links already in the output folder are never followed: a link to a
// folder elsewhere and a dangling link to a file elsewhere are refused by
// name, and nothing appears outside the output folder.
TEST_F(Tools, ExtractWritesNothingThroughALinkInItsWay) {
  WriteChain(1, 0);
  const std::string out = tmp.File("out"), outside = tmp.File("outside");
  std::filesystem::create_directories(outside);
  struct Case {
    const char* what;
    std::string link;
    std::string target;
  };
  const Case cases[] = {
      {"a link to a folder", out + "/EXCH01", outside},
      {"a dangling link to a file", out + "/EXCH01/Inbox_Sub \xC3\xA4/m0.msg", outside + "/made.msg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(std::filesystem::path(c.link).parent_path());
    std::filesystem::create_symlink(c.target, c.link);
    const ProgramRun run = RunProgram(Vqimage("extract " + volumes.LastVolume() + " " + out) + " 2>&1");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("symbolic link"), std::string::npos) << run.output;
    EXPECT_TRUE(std::filesystem::is_empty(outside)) << run.output;
  }
}

// Names are listed with their control characters escaped: no name forges a
// line or reaches the terminal as an escape sequence.
TEST_F(Tools, ListEscapesControlCharactersInNames) {
  {
    ImagePtr image(CreateExchBkImage());
    ImageParam p = WriteParam(0, 1, 0, "");
    ASSERT_EQ(image->Open(&p, &TestVolumes::Callback, &volumes), 0u);
    const DWORD server = image->AddChildNode(0, u"EXCH01\n  10 \"forged\" 10=1", 1, nullptr);
    const DWORD red = image->AddChildNode(server, u"\x1b[31mred\u009b2J \"q\" a\\b", 9, nullptr);
    ASSERT_EQ(image->CloseStream(red, nullptr, 0), 0u);
    ASSERT_EQ(image->CloseStream(server, nullptr, 0), 0u);
    ASSERT_EQ(image->Close(1), 0u);
  }
  const ProgramRun list = RunProgram(Vqimage("list " + volumes.LastVolume()));
  ASSERT_EQ(list.status, 0) << list.output;
  EXPECT_EQ(list.output,
            "root \"\"\n"
            "  1 \"EXCH01\\n  10 \\\"forged\\\" 10=1\"\n"
            "    9 \"\\x1b[31mred\\u009b2J \\\"q\\\" a\\\\b\"\n");
}

}  // namespace
