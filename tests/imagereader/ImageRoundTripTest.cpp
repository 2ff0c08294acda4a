// Writing a tree of nodes and streams and reading every byte back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ExchangeBackup/ImageProc/ExchBkImage.h"
#include "tests/support/TestVolumes.h"

namespace {

// Writes images through the engine, reopens them through the same class and compares the streams
// with data regenerated from a seed, so no expected bytes are stored. WriteTree and CheckTree are
// the two halves of one contract: same names, sizes and seeds. TestVolumes supplies volume files
// through its callback and stays alive across writer and reader. Writing goes from parent to
// child, closing from child to parent, and Close(1) ends a backup that is to be kept. The sizes
// below surround the 262144-byte block: none, one byte, one under, exact, one over, and 5 MiB,
// which is 20 whole blocks.
const uint64_t kSizes[] = {0, 1, 262143, 262144, 262145, 5u << 20};

// Images come from CreateExchBkImage and must go back through ReleaseExchBkImage, so a unique_ptr
// with its default delete would not do. The deleter also runs when an ASSERT leaves a test early.
struct ImageDeleter {
  void operator()(CExchBkImage* p) const { ReleaseExchBkImage(p); }
};
using ImagePtr = std::unique_ptr<CExchBkImage, ImageDeleter>;

// Index 0 gives "msgA" and index 5 "msgF". The names must stay distinct because a parent takes
// each name once.
std::u16string MessageName(size_t i) { return u"msg" + std::u16string(1, static_cast<char16_t>(u'A' + i)); }

// root / server (1) / database (3) / mailbox (6) / folder (9) / messages (10)
void WriteTree(CExchBkImage* image, uint32_t seed) {
  DWORD server = image->AddChildNode(0, u"SERVER01", 1, nullptr);
  DWORD db = image->AddChildNode(server, u"Mailbox Database", 3, nullptr);
  DWORD box = image->AddChildNode(db, u"Anna Berg \u00e9\u4e2d", 6, nullptr);
  DWORD folder = image->AddChildNode(box, u"Inbox", 9, nullptr);
  ASSERT_NE(folder, vq::kInvalidHandle);
  ASSERT_EQ(WriteWholeStream(image, folder, 1, MakeData(300, seed)), 0u);
  for (size_t i = 0; i < sizeof(kSizes) / sizeof(kSizes[0]); ++i) {
    DWORD msg = image->AddChildNode(folder, MessageName(i).c_str(), 10, nullptr);
    ASSERT_NE(msg, vq::kInvalidHandle);
    ASSERT_EQ(WriteWholeStream(image, msg, 1, MakeData(100 + i, seed + 100 + static_cast<uint32_t>(i))), 0u);
    ASSERT_EQ(WriteWholeStream(image, msg, 10, MakeData(kSizes[i], seed + static_cast<uint32_t>(i)), nullptr, 70001),
              0u);
    ASSERT_EQ(image->CloseStream(msg, nullptr, 0), 0u);
  }
  for (DWORD h : {folder, box, db, server}) ASSERT_EQ(image->CloseStream(h, nullptr, 0), 0u);
}

// Visitor for VisitStreamBlocks: argument is the caller's vector, which gains one length per
// visited block, so its size is the block count. Returning 0 reports success to the visit.
DWORD CountBlocks(void* argument, DWORD length, DWORD) {
  auto* blocks = static_cast<std::vector<DWORD>*>(argument);
  blocks->push_back(length);
  return 0;
}

// Makes the same AddChildNode call as the writer, but on an image opened for reading it yields a
// handle to the node already stored there.
DWORD Descend(CExchBkImage* image, DWORD node, const char16_t* name, DWORD kind) {
  return image->AddChildNode(node, name, kind, nullptr);
}

// Walks down by name to the folder, then checks its messages in the order WriteTree added them.
// The seed must be the one the tree was written with. An ASSERT here leaves only this function,
// and the calling test goes on.
void CheckTree(CExchBkImage* image, uint32_t seed) {
  DWORD count = 0;
  ASSERT_EQ(image->GetChildNodes(0, nullptr, &count), 0u);
  ASSERT_EQ(count, 1u);
  DWORD server = Descend(image, 0, u"server01", 1);  // names match without regard to case
  DWORD db = Descend(image, server, u"Mailbox Database", 3);
  DWORD box = Descend(image, db, u"Anna Berg \u00e9\u4e2d", 6);
  DWORD folder = Descend(image, box, u"Inbox", 9);
  ASSERT_NE(folder, vq::kInvalidHandle);
  std::vector<uint8_t> got;
  ASSERT_EQ(ReadWholeStream(image, folder, 1, &got), 0u);
  EXPECT_EQ(got, MakeData(300, seed));
  // The first call passes no array and only learns the count; the second fills an array of that
  // size. GetNodeStreams is used the same way below.
  ASSERT_EQ(image->GetChildNodes(folder, nullptr, &count), 0u);
  ASSERT_EQ(count, sizeof(kSizes) / sizeof(kSizes[0]));
  std::vector<ExchNodeEntry> entries(count);
  ASSERT_EQ(image->GetChildNodes(folder, entries.data(), &count), 0u);
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].nKind, 10u);
    EXPECT_EQ(std::u16string(entries[i].szName), MessageName(i));
    DWORD msg = Descend(image, folder, entries[i].szName, 10);
    ASSERT_NE(msg, vq::kInvalidHandle);
    DWORD n = 0;
    ASSERT_EQ(image->GetNodeStreams(msg, nullptr, &n), 0u);
    ASSERT_EQ(n, 2u);
    ExchStreamEntry streams[2];
    ASSERT_EQ(image->GetNodeStreams(msg, streams, &n), 0u);
    EXPECT_EQ(streams[0].nStreamId, 1u);
    EXPECT_EQ(streams[1].nStreamId, 10u);
    EXPECT_EQ(streams[1].nLength, kSizes[i]);
    ASSERT_EQ(ReadWholeStream(image, msg, 10, &got), 0u);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing buffers of up to 5 MiB.
    EXPECT_TRUE(got == MakeData(kSizes[i], seed + static_cast<uint32_t>(i)));
    // Every block visited with its CRC-64 checked.
    std::vector<DWORD> blocks;
    DWORD stream = image->OpenStream(msg, 10);
    ASSERT_NE(stream, vq::kInvalidHandle);
    ASSERT_EQ(image->VisitStreamBlocks(stream, &CountBlocks, &blocks), 0u);
    // Rounds up to whole blocks: 262145 bytes give (262145 + 262143) / 262144 = 2, and 0 bytes
    // give 0.
    EXPECT_EQ(blocks.size(), (kSizes[i] + 0x3FFFF) / 0x40000);
    // The empty stream has no last block, so back() must not be called for it. Otherwise the last
    // block holds the remainder: for 262145 bytes in two blocks that is 262145 - 262144 = 1, and
    // for 262144 bytes in one block the full 262144.
    if (!blocks.empty()) {
      EXPECT_EQ(blocks.back(), kSizes[i] - 0x40000 * (blocks.size() - 1));
    }
    image->CloseStream(stream, nullptr, 0);
    image->CloseStream(msg, nullptr, 0);
  }
}

// One codec and cipher pairing for the writer. ReadParam receives neither value, so the reader has
// to learn both from the image.
struct Model {
  uint8_t codec;
  uint8_t crypt;
};

class RoundTrip : public ::testing::TestWithParam<Model> {};

TEST_P(RoundTrip, EveryByteReadsBack) {
  vqtest::TestFolder tmp;
  TestVolumes volumes(tmp.path());
  const Model m = GetParam();
  {
    // The inner scope releases the writer before a second image object opens the same volume, so
    // nothing can be answered from the writer's memory.
    ImagePtr image(CreateExchBkImage());
    ImageParam p = WriteParam(0, m.codec, m.crypt, "");
    ASSERT_EQ(image->Open(&p, &TestVolumes::Callback, &volumes), 0u);
    WriteTree(image.get(), 7);
    ASSERT_EQ(image->Close(1), 0u);
  }
  ASSERT_EQ(volumes.Files().size(), 1u);
  EXPECT_EQ(volumes.endRequests, 1);
  // The finished volume's size is a whole multiple of 4096 bytes.
  EXPECT_EQ(ReadAll(volumes.LastVolume()).size() % 4096, 0u);
  ImagePtr reader(CreateExchBkImage());
  ImageParam r = ReadParam(volumes.LastVolume(), 0);
  ASSERT_EQ(reader->Open(&r, &TestVolumes::Callback, &volumes), 0u);
  CheckTree(reader.get(), 7);
  EXPECT_EQ(reader->Close(0), 0u);
}

INSTANTIATE_TEST_SUITE_P(CodecsAndCiphers, RoundTrip,
                         ::testing::Values(Model{0, 0}, Model{1, 0}, Model{3, 1}, Model{5, 3}, Model{6, 2}, Model{8, 0},
                                           Model{9, 1}, Model{1, 3}),
                         [](const ::testing::TestParamInfo<Model>& tested) {
                           return "codec" + std::to_string(tested.param.codec) + "_aes" +
                                  std::to_string(tested.param.crypt);
                         });

// The parameterized cases are registered as CodecsAndCiphers/RoundTrip, so this plain suite of the
// same name does not clash with their fixture.
TEST(RoundTrip, ManyVolumesReadBack) {
  vqtest::TestFolder tmp;
  TestVolumes volumes(tmp.path());
  volumes.limit = 1 << 20;  // rolls across stream blocks and section pieces
  {
    ImagePtr image(CreateExchBkImage());
    ImageParam p = WriteParam(0, 0, 1, "");
    ASSERT_EQ(image->Open(&p, &TestVolumes::Callback, &volumes), 0u);
    WriteTree(image.get(), 9);
    ASSERT_EQ(image->Close(1), 0u);
  }
  // The streams hold a little over 6,029,313 bytes, about 5.75 MiB, which at 1 MiB a volume needs
  // at least six volumes.
  EXPECT_GT(volumes.Files().size(), 5u);
  ImagePtr reader(CreateExchBkImage());
  ImageParam r = ReadParam(volumes.LastVolume(), 0);
  ASSERT_EQ(reader->Open(&r, &TestVolumes::Callback, &volumes), 0u);
  CheckTree(reader.get(), 9);
}

// More closed streams than the attribute dictionary keeps waiting for the
// pipeline at a time: every extent table still gets its addresses.
TEST(RoundTrip, ManySmallStreams) {
  vqtest::TestFolder tmp;
  TestVolumes volumes(tmp.path());
  const size_t kCount = 300;
  auto size = [](size_t i) { return 100 + (i * 7919) % 300000; };
  {
    ImagePtr image(CreateExchBkImage());
    ImageParam p = WriteParam(0, 3, 1, "");
    ASSERT_EQ(image->Open(&p, &TestVolumes::Callback, &volumes), 0u);
    const DWORD folder = image->AddChildNode(0, u"F", 9, nullptr);
    for (size_t i = 0; i < kCount; ++i) {
      const DWORD msg = image->AddChildNode(
          folder, std::u16string(u"m" + std::u16string(1, u'0' + i % 10) + std::u16string(i / 10 + 1, u'x')).c_str(),
          10, nullptr);
      ASSERT_EQ(WriteWholeStream(image.get(), msg, 1, MakeData(size(i) / 10, static_cast<uint32_t>(i))), 0u);
      ASSERT_EQ(WriteWholeStream(image.get(), msg, 10, MakeData(size(i), static_cast<uint32_t>(i) + 5000)), 0u);
      ASSERT_EQ(image->CloseStream(msg, nullptr, 0), 0u);
    }
    ASSERT_EQ(image->CloseStream(folder, nullptr, 0), 0u);
    ASSERT_EQ(image->Close(1), 0u);
  }
  ImagePtr reader(CreateExchBkImage());
  ImageParam r = ReadParam(volumes.LastVolume(), 0);
  ASSERT_EQ(reader->Open(&r, &TestVolumes::Callback, &volumes), 0u);
  const DWORD folder = reader->AddChildNode(0, u"F", 9, nullptr);
  std::vector<ExchNodeEntry> entries(kCount);
  DWORD count = kCount;
  ASSERT_EQ(reader->GetChildNodes(folder, entries.data(), &count), 0u);
  ASSERT_EQ(count, kCount);
  for (size_t i = 0; i < kCount; ++i) {
    const DWORD msg = reader->AddChildNode(folder, entries[i].szName, 10, nullptr);
    std::vector<uint8_t> got;
    ASSERT_EQ(ReadWholeStream(reader.get(), msg, 10, &got), 0u);
    ASSERT_TRUE(got == MakeData(size(i), static_cast<uint32_t>(i) + 5000)) << i;
    ASSERT_EQ(ReadWholeStream(reader.get(), msg, 1, &got), 0u);
    ASSERT_TRUE(got == MakeData(size(i) / 10, static_cast<uint32_t>(i))) << i;
  }
}

// A damaged stored block fails the read of its stream with kind 12, and a
// verification interval visits only every N-th block.
TEST(RoundTrip, DamagedBlockAndVerificationInterval) {
  vqtest::TestFolder tmp;
  TestVolumes volumes(tmp.path());
  const std::vector<uint8_t> data = MakeData(10 * 0x40000, 4);
  {
    ImagePtr image(CreateExchBkImage());
    ImageParam p = WriteParam(0, 0, 0, "");
    ASSERT_EQ(image->Open(&p, &TestVolumes::Callback, &volumes), 0u);
    const DWORD node = image->AddChildNode(0, u"n", 10, nullptr);
    ASSERT_EQ(WriteWholeStream(image.get(), node, 10, data), 0u);
    ASSERT_EQ(image->CloseStream(node, nullptr, 0), 0u);
    ASSERT_EQ(image->Close(1), 0u);
  }
  ImagePtr reader(CreateExchBkImage());
  ImageParam r = ReadParam(volumes.LastVolume(), 0);
  ASSERT_EQ(reader->Open(&r, &TestVolumes::Callback, &volumes), 0u);
  const DWORD node = reader->AddChildNode(0, u"n", 10, nullptr);
  // Set before the visit. Of the ten blocks, 0 to 9, the last in each full group of three is
  // visited; block 9 completes no group, hence 10 / 3 = 3 visits.
  reader->SetContextValue(3);
  std::vector<DWORD> visited;
  DWORD stream = reader->OpenStream(node, 10);
  ASSERT_EQ(reader->VisitStreamBlocks(stream, &CountBlocks, &visited), 0u);
  EXPECT_EQ(visited.size(), 3u);  // blocks 2, 5 and 8
  reader->CloseStream(stream, nullptr, 0);
  reader->SetContextValue(0);
  // Seek into the middle and read across a block boundary.
  stream = reader->OpenStream(node, 10);
  UINT64 at = 0;
  // Starts five bytes before block 3, so the ten bytes read are the last five of block 2 and the
  // first five of block 3.
  ASSERT_EQ(reader->SeekStream(stream, 3 * 0x40000 - 5, 0, &at), 0u);
  uint8_t buf[10];
  DWORD got = 0;
  ASSERT_EQ(reader->ReadStream(stream, buf, 10, &got), 0u);
  ASSERT_EQ(got, 10u);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 10),
            std::vector<uint8_t>(data.begin() + 3 * 0x40000 - 5, data.begin() + 3 * 0x40000 + 5));
  // One byte past the end is refused, and so is an unknown origin, 7. Neither call may be taken as
  // a clamped seek.
  EXPECT_EQ(vq::ErrorKind(reader->SeekStream(stream, data.size() + 1, 0, &at)), vq::kErrBadArgument);
  EXPECT_EQ(vq::ErrorKind(reader->SeekStream(stream, 0, 7, &at)), vq::kErrBadArgument);
  reader->CloseStream(stream, nullptr, 0);
  reader->Close(0);
  // One flipped byte in block 4.
  std::vector<uint8_t> file = ReadAll(volumes.LastVolume());
  // With codec 0 and crypt 0 the blocks lie end to end at full size from offset 4224, so block 4
  // starts at 4224 + 4 * 262144. Another codec would break this sum.
  file[4224 + 4 * 0x40000 + 77] ^= 0x80;
  WriteAll(volumes.LastVolume(), file);
  // Opening still succeeds, as the damage lies in stream data; it shows only when the block is
  // read.
  ASSERT_EQ(reader->Open(&r, &TestVolumes::Callback, &volumes), 0u);
  const DWORD again = reader->AddChildNode(0, u"n", 10, nullptr);
  std::vector<uint8_t> back;
  EXPECT_EQ(vq::ErrorKind(ReadWholeStream(reader.get(), again, 10, &back)), vq::kErrCodec);
  EXPECT_LE(back.size(), 4u * 0x40000);  // nothing of the damaged block
  reader->Close(0);
}

// The bytes of whole image sets, pinned: the same input gives the same
// volumes, whatever the pipeline's timing. A full backup of the tree (with
// volumes that roll), many small streams, and an incremental backup on top
// in which one stream changes.
uint64_t DigestOfFiles(const std::vector<std::string>& files) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (const std::string& f : files) {
    for (uint8_t b : ReadAll(f)) h = (h ^ b) * 0x100000001B3ull;
    h = (h ^ 0xFF) * 0x100000001B3ull;  // file boundary
  }
  return h;
}

TEST(ImageBytes, SameInputSameVolumes) {
  const struct {
    uint8_t codec;
    uint8_t crypt;
    uint64_t digest;
  } cases[] = {
      {0, 0, 0x299f1cd683ed4544ull}, {3, 3, 0xa57b9975caf68824ull}, {5, 1, 0x8ff903b6025a66afull},
      {6, 0, 0xa9c34ff959677d3dull}, {1, 3, 0x8a93f87d87d5e279ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.codec) * 10 + c.crypt);
    vqtest::TestFolder tmp;
    TestVolumes volumes(tmp.path());
    volumes.limit = 3 << 20;
    {
      ImagePtr image(CreateExchBkImage());
      ImageParam p = WriteParam(0, c.codec, c.crypt, "");
      ASSERT_EQ(image->Open(&p, &TestVolumes::Callback, &volumes), 0u);
      WriteTree(image.get(), 21);
      const DWORD folder = image->AddChildNode(0, u"Small", 9, nullptr);
      for (size_t i = 0; i < 200; ++i) {
        const DWORD msg =
            image->AddChildNode(folder, (u"s" + std::u16string(i / 26 + 1, u'a' + i % 26)).c_str(), 10, nullptr);
        ASSERT_EQ(WriteWholeStream(image.get(), msg, 1, MakeData(40 + i * 13, static_cast<uint32_t>(i))), 0u);
        ASSERT_EQ(WriteWholeStream(image.get(), msg, 10, MakeData(900 + i * 977, static_cast<uint32_t>(i) + 77)), 0u);
        ASSERT_EQ(image->CloseStream(msg, nullptr, 0), 0u);
      }
      ASSERT_EQ(image->CloseStream(folder, nullptr, 0), 0u);
      ASSERT_EQ(image->Close(1), 0u);
    }
    {
      ImagePtr image(CreateExchBkImage());
      ImageParam p = WriteParam(1, c.codec, c.crypt, volumes.LastVolume());
      ASSERT_EQ(image->Open(&p, &TestVolumes::Callback, &volumes), 0u);
      WriteTree(image.get(), 21);
      const DWORD folder = image->AddChildNode(0, u"Small", 9, nullptr);
      const DWORD msg = image->AddChildNode(folder, u"sc", 10, nullptr);
      ASSERT_EQ(WriteWholeStream(image.get(), msg, 10, MakeData(5000, 4242)), 0u);
      ASSERT_EQ(image->CloseStream(msg, nullptr, 0), 0u);
      ASSERT_EQ(image->CloseStream(folder, nullptr, 0), 0u);
      ASSERT_EQ(image->Close(1), 0u);
    }
    EXPECT_EQ(DigestOfFiles(volumes.Files()), c.digest);
  }
}

// Handles are compared with literal numbers, so adding or moving a successful call shifts the
// later ones. Refused calls use up no number: after handle 3 two additions fail, and the next
// success is 4.
TEST(ImageHandles, RegistryAndNames) {
  vqtest::TestFolder tmp;
  TestVolumes volumes(tmp.path());
  ImagePtr image(CreateExchBkImage());
  ImageParam p = WriteParam(0, 1, 0, "");
  EXPECT_EQ(vq::ErrorKind(image->Open(&p, nullptr, &volumes)), vq::kErrBadArgument);
  ASSERT_EQ(image->Open(&p, &TestVolumes::Callback, &volumes), 0u);
  // Handles 1, 2, 3 in order across nodes and streams; 2 is not reused.
  EXPECT_EQ(image->AddChildNode(0, u"A", 1, nullptr), 1u);
  EXPECT_EQ(image->OpenStream(1, 1), 2u);
  EXPECT_EQ(image->CloseStream(2, nullptr, 0), 0u);
  EXPECT_EQ(image->AddChildNode(1, u"B", 2, nullptr), 3u);
  DWORD exists = 0;
  EXPECT_EQ(image->AddChildNode(1, u"b", 2, &exists), vq::kInvalidHandle);
  EXPECT_EQ(exists, 1u);
  // A name may have at most 259 UTF-16 units: 260 are refused, 259 accepted.
  EXPECT_EQ(image->AddChildNode(1, std::u16string(260, u'x').c_str(), 2, nullptr), vq::kInvalidHandle);
  const DWORD long259 = image->AddChildNode(1, std::u16string(259, u'x').c_str(), 2, nullptr);
  EXPECT_EQ(long259, 4u);
  EXPECT_EQ(image->AddChildNode(77, u"C", 2, nullptr), vq::kInvalidHandle);
  // Handle 2 was closed above, and a closed handle is refused rather than ignored.
  EXPECT_EQ(vq::ErrorKind(image->WriteStream(2, "x", 1)), vq::kErrBadArgument);
  // An open stream makes the close fail with kind 23, and nothing is written.
  EXPECT_EQ(image->OpenStream(3, 5), 5u);
  EXPECT_EQ(vq::ErrorKind(image->Close(1)), vq::kErrInconsistent);
  EXPECT_TRUE(volumes.Files().empty());
}

// Nodes and streams closed in any order: each handle closes once, a closed
// handle is unknown to every call, and the others stay usable. A node of
// many streams opens each id once.
TEST(ImageHandles, ClosedInAnyOrderEachOnce) {
  vqtest::TestFolder tmp;
  TestVolumes volumes(tmp.path());
  ImagePtr image(CreateExchBkImage());
  ImageParam p = WriteParam(0, 1, 0, "");
  ASSERT_EQ(image->Open(&p, &TestVolumes::Callback, &volumes), 0u);
  std::vector<DWORD> nodes;
  std::vector<DWORD> streams;
  for (const char16_t* name : {u"A", u"B", u"C", u"D", u"E", u"F"}) {
    nodes.push_back(image->AddChildNode(0, name, 1, nullptr));
    ASSERT_NE(nodes.back(), vq::kInvalidHandle);
    streams.push_back(image->OpenStream(nodes.back(), 1));
    ASSERT_NE(streams.back(), vq::kInvalidHandle);
  }
  for (size_t i : {size_t{0}, size_t{3}, size_t{5}, size_t{1}, size_t{4}, size_t{2}}) {
    ASSERT_EQ(image->WriteStream(streams[i], "x", 1), 0u);
    EXPECT_EQ(image->CloseStream(streams[i], nullptr, 0), 0u);
    EXPECT_NE(image->CloseStream(streams[i], nullptr, 0), 0u);
    EXPECT_EQ(vq::ErrorKind(image->WriteStream(streams[i], "x", 1)), vq::kErrBadArgument);
  }
  // Node C has eight streams; every id opens once, the first and the last
  // of them are refused a second time.
  for (DWORD id = 2; id <= 9; ++id) {
    const DWORD stream = image->OpenStream(nodes[2], id);
    ASSERT_NE(stream, vq::kInvalidHandle) << id;
    EXPECT_EQ(image->CloseStream(stream, nullptr, 0), 0u);
  }
  for (DWORD id : {1u, 2u, 9u}) EXPECT_EQ(image->OpenStream(nodes[2], id), vq::kInvalidHandle) << id;
  for (size_t i : {size_t{2}, size_t{0}, size_t{5}, size_t{3}, size_t{1}, size_t{4}}) {
    EXPECT_EQ(image->CloseStream(nodes[i], nullptr, 0), 0u);
    EXPECT_NE(image->CloseStream(nodes[i], nullptr, 0), 0u);
    EXPECT_EQ(image->AddChildNode(nodes[i], u"X", 1, nullptr), vq::kInvalidHandle);
  }
  EXPECT_EQ(image->Close(1), 0u);
}

}  // namespace
