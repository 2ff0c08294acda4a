// Compound files written and read back through the storage calls, on byte
// arrays and on paths, and damaged images refused without a crash.
#include "Platform/Com/ComPtr.h"
#include "Platform/Storage/CompoundFileReader.h"
#include "Platform/Storage/CompoundFileWriter.h"
#include "Platform/Storage/StorageApi.h"
#include "Platform/Storage/StorageFaults.h"
#include "Platform/Win32/FileFaults.h"
#include "Platform/Win32/WideText.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

namespace {

using vq::com::ComPtr;

// Streams of known bytes are put into storages, committed, opened again and compared. Pattern
// computes its bytes from a size and a seed, so CheckTree can work out what FillTree wrote as long
// as both use the same names, sizes and seeds. WriteStream and ReadStream carry the bytes through
// IStream. Further tests cover transactions, access modes and injected faults, and the last one
// leaves the storage calls aside to edit the raw bytes of an image.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  // The i * 7 part repeats every 256 bytes, so alone it would make all 512-byte sectors alike.
  // Adding i >> 9 shifts each sector by one: byte 0 is seed and byte 512 is seed + 1, so swapped
  // neighbours show up.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
  return bytes;
}

// A failed ASSERT leaves only this helper; the test that called it runs on with the failure
// recorded.
void WriteStream(IStorage* storage, const char16_t* name, const std::vector<uint8_t>& bytes) {
  ComPtr<IStream> stream;
  ASSERT_EQ(S_OK, storage->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, stream.Out()));
  ULONG wrote = 0;
  ASSERT_EQ(S_OK, stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &wrote));
  ASSERT_EQ(bytes.size(), wrote);
}

// An empty result means either that the stream could not be opened or that it holds no bytes. A
// test that uses it to show a stream is absent must have written a stream with content.
std::vector<uint8_t> ReadStream(IStorage* storage, const char16_t* name) {
  ComPtr<IStream> stream;
  if (storage->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.Out()) != S_OK) return {};
  STATSTG stat{};
  // The size has to be known before the buffer is made. STATFLAG_NONAME keeps Stat from allocating
  // a name that the caller would have to free.
  EXPECT_EQ(S_OK, stream->Stat(&stat, STATFLAG_NONAME));
  std::vector<uint8_t> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
  ULONG got = 0;
  EXPECT_EQ(S_OK, stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got));
  EXPECT_EQ(bytes.size(), got);
  return bytes;
}

// Stream sizes around the mini-stream cutoff and one large enough that the
// allocation table no longer fits the header (DIFAT sectors).
const size_t kSizes[] = {0, 1, 63, 64, 4095, 4096, 4097, 70000, 9 * 1024 * 1024};
// An arbitrary class id, different from the one given to the root, so that mixing up the two
// storages is noticed.
const CLSID kClass = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

void FillTree(IStorage* root) {
  for (size_t i = 0; i < sizeof(kSizes) / sizeof(kSizes[0]); ++i) {
    std::u16string name = u"stream" + VqUtf8ToWide(std::to_string(i));
    WriteStream(root, name.c_str(), Pattern(kSizes[i], static_cast<uint8_t>(i)));
  }
  ComPtr<IStorage> inner;
  ASSERT_EQ(S_OK, root->CreateStorage(u"__recip_version1.0_#00000000",
                                      STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, inner.Out()));
  ASSERT_EQ(S_OK, inner->SetClass(kClass));
  WriteStream(inner.Get(), u"Ünïcode näme", Pattern(100, 9));
  for (int i = 0; i < 40; ++i) {  // enough siblings for a deep red-black tree
    std::u16string name = u"s" + VqUtf8ToWide(std::to_string(i * 37 % 41));
    WriteStream(inner.Get(), name.c_str(), Pattern(static_cast<size_t>(i), 3));
  }
  ASSERT_EQ(S_OK, WriteClassStg(root, CLSID_MailMessage));
}

void CheckTree(IStorage* root) {
  for (size_t i = 0; i < sizeof(kSizes) / sizeof(kSizes[0]); ++i) {
    std::u16string name = u"stream" + VqUtf8ToWide(std::to_string(i));
    EXPECT_EQ(Pattern(kSizes[i], static_cast<uint8_t>(i)), ReadStream(root, name.c_str())) << kSizes[i];
  }
  CLSID clsid{};
  EXPECT_EQ(S_OK, ReadClassStg(root, &clsid));
  EXPECT_TRUE(clsid == CLSID_MailMessage);
  ComPtr<IStorage> inner;
  ASSERT_EQ(S_OK, root->OpenStorage(u"__RECIP_version1.0_#00000000", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr,
                                    0, inner.Out()));
  EXPECT_EQ(S_OK, ReadClassStg(inner.Get(), &clsid));
  EXPECT_TRUE(clsid == kClass);
  EXPECT_EQ(Pattern(100, 9), ReadStream(inner.Get(), u"Ünïcode näme"));
  for (int i = 0; i < 40; ++i) {
    std::u16string name = u"s" + VqUtf8ToWide(std::to_string(i * 37 % 41));
    EXPECT_EQ(Pattern(static_cast<size_t>(i), 3), ReadStream(inner.Get(), name.c_str())) << i;
  }
}

TEST(CompoundFile, RoundTripOnByteArrayAndOnPath) {
  ComPtr<ILockBytes> bytes;
  ASSERT_EQ(S_OK, CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.Out()));
  {
    // The block releases the root before the byte array is opened again, so the second half sees
    // only what was committed into the array.
    ComPtr<IStorage> root;
    ASSERT_EQ(S_OK, StgCreateDocfileOnILockBytes(bytes.Get(), 0x8001012, 0, root.Out()));
    FillTree(root.Get());
    ASSERT_EQ(S_OK, root->Commit(STGC_DEFAULT));
  }
  {
    ComPtr<IStorage> root;
    ASSERT_EQ(S_OK, StgOpenStorageOnILockBytes(bytes.Get(), nullptr, 0x8000010, nullptr, 0, root.Out()));
    CheckTree(root.Get());
    // Opened for reading: no change is accepted.
    ComPtr<IStream> stream;
    EXPECT_EQ(STG_E_ACCESSDENIED, root->CreateStream(u"x", STGM_CREATE | STGM_READWRITE, 0, 0, stream.Out()));
  }

  vqtest::TestFolder folder("vqmailbase");
  std::u16string path = VqUtf8ToWide(folder / "tree.msg");
  {
    ComPtr<IStorage> root;
    ASSERT_EQ(S_OK, StgCreateStorageEx(path.c_str(), 0x11002, STGFMT_DOCFILE, 0, nullptr, nullptr, IID_IStorage,
                                       root.OutVoid()));
    FillTree(root.Get());
    ASSERT_EQ(S_OK, root->Commit(STGC_DEFAULT));
  }
  ComPtr<IStorage> root;
  ASSERT_EQ(S_OK, StgOpenStorage(path.c_str(), nullptr, 0x10002, nullptr, 0, root.Out()));
  CheckTree(root.Get());
}

TEST(CompoundFile, TransactedChangesStayOutUntilCommit) {
  vqtest::TestFolder folder("vqmailbase");
  std::u16string path = VqUtf8ToWide(folder / "t.stg");
  ComPtr<IStorage> root;
  ASSERT_EQ(S_OK, StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_TRANSACTED | STGM_READWRITE, 0, root.Out()));
  WriteStream(root.Get(), u"kept", Pattern(10, 1));
  ASSERT_EQ(S_OK, root->Commit(STGC_DEFAULT));
  // This write comes after the commit, so it exists only in the open transaction.
  WriteStream(root.Get(), u"dropped", Pattern(10, 2));
  root.Reset();  // released without commit
  ASSERT_EQ(S_OK, StgOpenStorage(path.c_str(), nullptr, STGM_READ, nullptr, 0, root.Out()));
  EXPECT_EQ(Pattern(10, 1), ReadStream(root.Get(), u"kept"));
  // The stream was written with 10 bytes, so an empty answer means it isn't in the file.
  EXPECT_TRUE(ReadStream(root.Get(), u"dropped").empty());
  // Creating over an existing file needs STGM_CREATE.
  ComPtr<IStorage> again;
  EXPECT_EQ(STG_E_FILEALREADYEXISTS, StgCreateDocfile(path.c_str(), STGM_READWRITE, 0, again.Out()));
}

// Elements are made over an existing one only with STGM_CREATE, opened only
// as their own kind, and neither made nor opened for writing in a document
// opened for reading.
TEST(CompoundFile, ElementsAreMadeAndOpenedByNameKindAndMode) {
  vqtest::TestFolder folder("vqmailbase");
  std::u16string path = VqUtf8ToWide(folder / "kinds.stg");
  // STGM_CREATE is left out on purpose; the calls that should replace something add it themselves.
  const DWORD kWrite = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  {
    ComPtr<IStorage> root;
    ASSERT_EQ(S_OK, StgCreateDocfile(path.c_str(), STGM_CREATE | kWrite, 0, root.Out()));
    WriteStream(root.Get(), u"data", Pattern(10, 1));
    ComPtr<IStorage> inner;
    ASSERT_EQ(S_OK, root->CreateStorage(u"inner", kWrite, 0, 0, inner.Out()));
    ComPtr<IStream> stream;
    ComPtr<IStorage> storage;
    EXPECT_EQ(STG_E_FILEALREADYEXISTS, root->CreateStream(u"data", kWrite, 0, 0, stream.Out()));
    EXPECT_EQ(STG_E_FILEALREADYEXISTS, root->CreateStorage(u"inner", kWrite, 0, 0, storage.Out()));
    // A slash is not allowed in an element name.
    EXPECT_EQ(STG_E_INVALIDNAME, root->CreateStream(u"a/b", kWrite, 0, 0, stream.Out()));
    // An element of the other kind is reported just like a missing one, so the caller can't tell
    // the two apart by the error.
    EXPECT_EQ(STG_E_FILENOTFOUND, root->OpenStream(u"inner", nullptr, kWrite, 0, stream.Out()));
    EXPECT_EQ(STG_E_FILENOTFOUND, root->OpenStorage(u"data", nullptr, kWrite, nullptr, 0, storage.Out()));
    EXPECT_EQ(STG_E_FILENOTFOUND, root->OpenStream(u"missing", nullptr, kWrite, 0, stream.Out()));
    // STGM_CREATE replaces the element, whatever its kind.
    ASSERT_EQ(S_OK, root->CreateStorage(u"data", STGM_CREATE | kWrite, 0, 0, storage.Out()));
    // Together with the line above this swaps the kinds: "data" is now a storage and "inner" a
    // stream, which the reopened file has to confirm.
    ASSERT_EQ(S_OK, root->CreateStream(u"inner", STGM_CREATE | kWrite, 0, 0, stream.Out()));
    ASSERT_EQ(S_OK, root->Commit(STGC_DEFAULT));
  }
  ComPtr<IStorage> root;
  ASSERT_EQ(S_OK, StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, root.Out()));
  ComPtr<IStream> stream;
  ComPtr<IStorage> storage;
  EXPECT_EQ(S_OK, root->OpenStorage(u"data", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, storage.Out()));
  EXPECT_EQ(S_OK, root->OpenStream(u"inner", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.Out()));
  // The same stream was just opened for reading, so it is the write mode that is refused and not
  // the name.
  EXPECT_EQ(STG_E_ACCESSDENIED, root->OpenStream(u"inner", nullptr, kWrite, 0, stream.Out()));
  EXPECT_EQ(STG_E_ACCESSDENIED, root->OpenStorage(u"data", nullptr, kWrite, nullptr, 0, storage.Out()));
  EXPECT_EQ(STG_E_ACCESSDENIED, root->CreateStream(u"new", STGM_CREATE | kWrite, 0, 0, stream.Out()));
  EXPECT_EQ(STG_E_ACCESSDENIED, root->CreateStorage(u"new", STGM_CREATE | kWrite, 0, 0, storage.Out()));
}

// Names are found without regard to case (Latin-1 letters included) through
// renames, replacements and removals, and among thousands of siblings.
TEST(CompoundFile, NamesAreFoundWithoutRegardToCaseThroughRenamesAndRemovals) {
  ComPtr<ILockBytes> bytes;
  ASSERT_EQ(S_OK, CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.Out()));
  ComPtr<IStorage> root;
  const DWORD kWrite = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  ASSERT_EQ(S_OK, StgCreateDocfileOnILockBytes(bytes.Get(), STGM_CREATE | kWrite, 0, root.Out()));
  const int kSiblings = 3000;
  for (int i = 0; i < kSiblings; ++i) {
    ComPtr<IStorage> inner;
    char name[40];
    std::snprintf(name, sizeof name, "__recip_version1.0_#%08X", i);
    ASSERT_EQ(S_OK, root->CreateStorage(VqUtf8ToWide(name).c_str(), kWrite, 0, 0, inner.Out()));
  }
  WriteStream(root.Get(), u"\u00C4rchiv", Pattern(10, 1));
  ComPtr<IStream> stream;
  ComPtr<IStorage> storage;
  EXPECT_EQ(S_OK, root->OpenStorage(u"__RECIP_VERSION1.0_#00000BB7", nullptr, kWrite, nullptr, 0, storage.Out()));
  EXPECT_EQ(STG_E_FILENOTFOUND,
            root->OpenStorage(u"__recip_version1.0_#00000BB8", nullptr, kWrite, nullptr, 0, storage.Out()));
  EXPECT_EQ(Pattern(10, 1), ReadStream(root.Get(), u"\u00E4RCHIV"));
  EXPECT_EQ(STG_E_FILEALREADYEXISTS, root->CreateStream(u"\u00E4rchiv", kWrite, 0, 0, stream.Out()));

  struct Step {
    const char16_t* from;
    const char16_t* to;  // null: destroyed
    HRESULT result;
  } steps[] = {
      {u"\u00E4rchiv", u"ARCHIVE", S_OK},              // renamed
      {u"archive", u"Archive", S_OK},                  // a change of case only
      {u"\u00C4rchiv", u"Other", STG_E_FILENOTFOUND},  // the old name is gone
      {u"__recip_version1.0_#00000001", u"Archive", STG_E_FILEALREADYEXISTS},
      {u"ARCHIVE", nullptr, S_OK},
      {u"archive", nullptr, STG_E_FILENOTFOUND},
  };
  for (const Step& step : steps) {
    const HRESULT hr = step.to ? root->RenameElement(step.from, step.to) : root->DestroyElement(step.from);
    EXPECT_EQ(step.result, hr) << VqWideToUtf8(step.from);
  }
  EXPECT_TRUE(ReadStream(root.Get(), u"Archive").empty());
  // Replaced by STGM_CREATE: the new element is the one found.
  WriteStream(root.Get(), u"data", Pattern(10, 2));
  WriteStream(root.Get(), u"DATA", Pattern(20, 3));
  EXPECT_EQ(Pattern(20, 3), ReadStream(root.Get(), u"data"));
  ASSERT_EQ(S_OK, root->Commit(STGC_DEFAULT));
  ComPtr<IStorage> again;
  ASSERT_EQ(S_OK, StgOpenStorageOnILockBytes(bytes.Get(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                             again.Out()));
  EXPECT_EQ(Pattern(20, 3), ReadStream(again.Get(), u"Data"));
  EXPECT_EQ(S_OK, again->OpenStorage(u"__recip_version1.0_#00000abc", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE,
                                     nullptr, 0, storage.Out()));
}

TEST(CompoundFile, CommitOnAFullDiskKeepsTheFileAsItWas) {
  vqtest::TestFolder folder("vqmailbase");
  std::u16string path = VqUtf8ToWide(folder / "keep.stg");
  ComPtr<IStorage> root;
  ASSERT_EQ(S_OK, StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_TRANSACTED | STGM_READWRITE, 0, root.Out()));
  WriteStream(root.Get(), u"old", Pattern(3000, 1));
  // This first commit gives the file a good content that the failed one could destroy.
  ASSERT_EQ(S_OK, root->Commit(STGC_DEFAULT));
  WriteStream(root.Get(), u"new", Pattern(50000, 2));
  // The new stream alone needs 50000 bytes, so the commit can't fit into the 10000 allowed for
  // this file.
  vqtest::InjectDiskFullAfter(10000, "keep.stg");
  EXPECT_EQ(STG_E_MEDIUMFULL, root->Commit(STGC_DEFAULT));
  // The fault has to go before the file is opened again, or it could reach the calls that check
  // the result.
  vqtest::ClearFileFaults();
  root.Reset();
  ASSERT_EQ(S_OK, StgOpenStorage(path.c_str(), nullptr, STGM_READ, nullptr, 0, root.Out()));
  EXPECT_EQ(Pattern(3000, 1), ReadStream(root.Get(), u"old"));
  // The failed commit must also remove the side file it leaves next to the target.
  EXPECT_FALSE(std::filesystem::exists(folder / "keep.stg.vqnew"));
}

TEST(CompoundFile, ReusedBlockKeepsItsMemoryAndReportsTheFileSize) {
  // At 1 MB the block is far larger than the 10000 bytes of stream data written at most, so
  // nothing needs it to grow, which could move it.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 1 << 20);
  void* memory = GlobalLock(block);
  for (int round = 0; round < 2; ++round) {
    ComPtr<ILockBytes> bytes;
    // FALSE leaves the block with the test when the byte array is released; that is why the second
    // round can use it again and the test frees it at the end.
    ASSERT_EQ(S_OK, CreateILockBytesOnHGlobal(block, FALSE, bytes.Out()));
    ComPtr<IStorage> root;
    ASSERT_EQ(S_OK, StgCreateDocfileOnILockBytes(bytes.Get(), 0x8001012, 0, root.Out()));
    WriteStream(root.Get(), u"a", Pattern(5000 * (round + 1), 4));
    ASSERT_EQ(S_OK, root->Commit(STGC_DEFAULT));
    STATSTG stat{};
    ASSERT_EQ(S_OK, bytes->Stat(&stat, STATFLAG_NONAME));
    // A compound file is made of whole sectors of 512 bytes.
    EXPECT_EQ(0u, stat.cbSize.QuadPart % 512);
    EXPECT_LT(stat.cbSize.QuadPart, 1u << 20);  // the file's size, not the block's
    // The stream has 5000 bytes in the first round and 10000 in the second, and the header and
    // tables come on top.
    EXPECT_GT(stat.cbSize.QuadPart, 5000u * (round + 1));
  }
  EXPECT_EQ(memory, GlobalLock(block));  // never reallocated
  GlobalFree(block);
}

// A block sized down keeps the old bytes in its memory: growing it again by
// a write shows the written bytes, and zeros in any gap before them, never
// what the block held before.
TEST(CompoundFile, ReusedBlockShowsNoStaleBytesWhenItGrowsAgain) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 0);
  ComPtr<ILockBytes> bytes;
  ASSERT_EQ(S_OK, CreateILockBytesOnHGlobal(block, FALSE, bytes.Out()));
  const std::vector<uint8_t> old(4096, 0xEE);
  ULARGE_INTEGER at{};
  ULONG done = 0;
  ASSERT_EQ(S_OK, bytes->WriteAt(at, old.data(), static_cast<ULONG>(old.size()), &done));
  ULARGE_INTEGER size{};
  size.QuadPart = 100;
  ASSERT_EQ(S_OK, bytes->SetSize(size));
  const std::vector<uint8_t> fresh = Pattern(1000, 3);
  at.QuadPart = 2000;  // a gap from 100 to 2000
  ASSERT_EQ(S_OK, bytes->WriteAt(at, fresh.data(), static_cast<ULONG>(fresh.size()), &done));
  at.QuadPart = 0;
  std::vector<uint8_t> read(3000);
  ASSERT_EQ(S_OK, bytes->ReadAt(at, read.data(), static_cast<ULONG>(read.size()), &done));
  ASSERT_EQ(3000u, done);
  std::vector<uint8_t> expected(3000, 0);
  std::fill(expected.begin(), expected.begin() + 100, 0xEE);
  std::copy(fresh.begin(), fresh.end(), expected.begin() + 2000);
  EXPECT_EQ(expected, read);
  bytes.Reset();
  GlobalFree(block);
}

TEST(CompoundFile, FaultsOfTheStandInReachTheCaller) {
  ComPtr<ILockBytes> bytes;
  ASSERT_EQ(S_OK, CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.Out()));
  ComPtr<IStorage> root;
  // An armed fault hits one call: the same create succeeds when it is repeated right after.
  vq::storage::StorageFaults::Arm(vq::storage::StorageFaults::kCreate);
  EXPECT_TRUE(FAILED(StgCreateDocfileOnILockBytes(bytes.Get(), 0x8001012, 0, root.Out())));
  ASSERT_EQ(S_OK, StgCreateDocfileOnILockBytes(bytes.Get(), 0x8001012, 0, root.Out()));
  WriteStream(root.Get(), u"a", Pattern(10, 1));
  vq::storage::StorageFaults::Arm(vq::storage::StorageFaults::kCommit);
  EXPECT_TRUE(FAILED(root->Commit(STGC_DEFAULT)));
  EXPECT_EQ(S_OK, root->Commit(STGC_DEFAULT));  // the change is still there to write
  ComPtr<IStorage> again;
  // The first root is still open, so this reads what the commit put into the shared byte array.
  ASSERT_EQ(S_OK, StgOpenStorageOnILockBytes(bytes.Get(), nullptr, STGM_READ, nullptr, 0, again.Out()));
  EXPECT_EQ(Pattern(10, 1), ReadStream(again.Get(), u"a"));
  // The faults are shared state, so they are cleared here for the tests that follow.
  vq::storage::StorageFaults::Reset();
}

// Damaged images: each is refused with an error.
TEST(CompoundFile, DamagedImagesAreRefused) {
  vq::storage::CompoundEntry tree;
  tree.isStorage = true;
  auto child = std::make_shared<vq::storage::CompoundEntry>();
  child->name = u"data";
  child->data = Pattern(5000, 1);
  tree.Add(child);
  auto small = std::make_shared<vq::storage::CompoundEntry>();
  small->name = u"small";
  small->data = Pattern(100, 2);
  tree.Add(small);
  std::vector<uint8_t> good;
  ASSERT_EQ(S_OK, vq::storage::WriteCompoundFile(tree, &good));

  auto put32 = [](std::vector<uint8_t>& image, size_t at, uint32_t v) { std::memcpy(&image[at], &v, 4); };
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  const size_t dirAt = 512 + 512 * good[48];  // the directory's first sector
  const Case cases[] = {
      {"empty", [](std::vector<uint8_t>& i) { i.clear(); }},
      {"short header", [](std::vector<uint8_t>& i) { i.resize(100); }},
      {"bad signature", [](std::vector<uint8_t>& i) { i[0] = 0; }},
      {"truncated file", [](std::vector<uint8_t>& i) { i.resize(i.size() - 1024); }},
      {"FAT sector beyond the file", [&](std::vector<uint8_t>& i) { put32(i, 76, 0x00FFFFFF); }},
      {"FAT sector cut short at the end of the file",
       [&](std::vector<uint8_t>& i) {
         uint32_t fatSector = 0;
         std::memcpy(&fatSector, &i[76], 4);
         i = std::vector<uint8_t>(i.begin(), i.begin() + 512 + 512 * fatSector + 100);  // no spare capacity
       }},
      {"too many FAT sectors", [&](std::vector<uint8_t>& i) { put32(i, 44, 0x7FFFFFFF); }},
      {"FAT chain loop",
       [&](std::vector<uint8_t>& i) {
         uint32_t dirSector = i[48];
         put32(i, 512 + 4 * dirSector, dirSector);
       }},
      {"sibling loop",
       [&](std::vector<uint8_t>& i) {
         put32(i, dirAt + 128 + 68, 1);
         put32(i, dirAt + 128 + 72, 1);
       }},
      {"child index beyond the directory", [&](std::vector<uint8_t>& i) { put32(i, dirAt + 76, 5000); }},
      {"stream larger than its chain",
       [&](std::vector<uint8_t>& i) {
         for (int e = 1; e <= 2; ++e) put32(i, dirAt + 128 * e + 120, 0x7FFFFFF0);
       }},
      {"bad name length", [&](std::vector<uint8_t>& i) { i[dirAt + 128 + 64] = 200; }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image = good;
    c.damage(image);
    std::shared_ptr<vq::storage::CompoundEntry> root;
    EXPECT_TRUE(FAILED(vq::storage::ReadCompoundFile(image.data(), image.size(), &root))) << c.what;
  }
  std::shared_ptr<vq::storage::CompoundEntry> root;
  EXPECT_EQ(S_OK, vq::storage::ReadCompoundFile(good.data(), good.size(), &root));
}

}  // namespace
