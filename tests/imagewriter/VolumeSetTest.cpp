// The volume set: single volumes and forced rolls checked byte by byte
// against the file-set format, chains continued and refused, the base's
// sections loaded back, reads over eleven volumes with ten open at most.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ExchangeBackup/ImageProc/BlockHeader.h"
#include "ExchangeBackup/ImageProc/ByteOrder.h"
#include "ExchangeBackup/ImageProc/Crc64.h"
#include "ExchangeBackup/ImageProc/DataFactory.h"
#include "ExchangeBackup/ImageProc/ExchImgVolMgr.h"
#include "ExchangeBackup/ImageProc/ExtentRecord.h"
#include "ExchangeBackup/ImageProc/SectionDescriptor.h"
#include "ExchangeBackup/ImageProc/TaskBlock.h"
#include "ExchangeBackup/ImageProc/VolumeHeader.h"
#include "ExchangeBackup/ImageProc/VolumeInfoBlock.h"
#include "Platform/Win32/FileFaults.h"
#include "tests/imagewriter/TestSupport.h"
#include "tests/support/ImageParamBuilder.h"

namespace {

using vq::ErrorKind;

// The other side of the image callback: volume files vNNNN in a folder.
struct Host {
  explicit Host(const vqtest::TestFolder& d) : dir(d) {}
  // The manager only knows a plain function and a context pointer; the context is the Host given
  // to SetCallback, and it must outlive the set.
  static DWORD Callback(void* context, DWORD id, void* data) {
    return static_cast<Host*>(context)->Answer(id, static_cast<uint8_t*>(data));
  }
  DWORD Answer(DWORD id, uint8_t* p) {
    asked.push_back(id);
    uint32_t number = vq::LoadU32(p);
    // Number 0xFFFFFFFF under id 7 is the end request, not a new volume. It has to be caught
    // before the general id 7 branch, which would otherwise make a path for it and add to
    // previousHost.
    if (id == 7 && number == 0xFFFFFFFFu) {
      ++ends;
      return 0;
    }
    if (id == 7) {
      // Offset 4 carries the previous volume's host value in and the new one out, so it is read
      // before 1000 + number overwrites it.
      previousHost.push_back(vq::LoadU32(p + 4));
      vq::StoreU32(p + 4, 1000 + number);
      vq::StoreU64(p + 8, limit);
      std::u16string path = dir.Wide(Name(number));
      vq::StoreWide(p + 16, path.c_str(), path.size() + 1);
      vq::StoreU32(p + 560, 77);
      vq::StoreWide(p + 564, u"label", 6);
      // The answer is filled in even when the request is refused; a nonzero refuseNext is the
      // error the manager gets.
      return refuseNext;
    }
    if (id == 6) {
      // Answer 0 means try again, so the injected fault must be gone by then or the repeated write
      // would fail too.
      if (fullAnswer == 0) vqtest::ClearFileFaults();  // room was made
      return fullAnswer;
    }
    if (id == 2) {
      // For id 2 the volume number sits at offset 4 and the path goes to offset 8, unlike id 7,
      // which has them at 0 and 16.
      std::u16string path = dir.Wide(Name(vq::LoadU32(p + 4)));
      vq::StoreWide(p + 8, path.c_str(), path.size() + 1);
      ++pathRequests;
    }
    return 0;
  }
  static std::string Name(uint32_t number) {
    char name[32];
    std::snprintf(name, sizeof(name), "v%04u.vqi", number);
    return name;
  }
  std::string Path(uint32_t number) const { return dir.File(Name(number)); }

  const vqtest::TestFolder& dir;
  uint64_t limit = 0;
  DWORD refuseNext = 0;
  DWORD fullAnswer = 0;  // to the destination-full question
  int ends = 0;
  int pathRequests = 0;
  std::vector<DWORD> asked;
  std::vector<uint32_t> previousHost;
};

// `last` is the path of the chain's last volume and stays empty for a first backup. The creation
// time varies with the mode, so backups of different modes in one chain do not share it. The
// password is set only when there is encryption.
ImageParam Param(uint8_t mode, uint8_t codec, uint8_t crypt, const std::string& last = std::string(),
                 const char16_t* password = u"volume pass") {
  vqtest::ImageParamBuilder b;
  b.Mode(mode).Codec(codec).Crypt(crypt).Task(0x11223344, 0x5566, 0x7788, 0xA0).NewChain();
  b.Created(2026, 12, 26, static_cast<uint8_t>(1 + mode)).Interactive().ImageName(u"Mail image").TaskName(u"Nightly");
  if (crypt != 0) b.Password(password);
  return b.Storage(last).Operation(vq::kImageOpCreate).Build();
}

// What one backup wrote: its blocks and their extent records.
struct Written {
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<uint8_t> records;  // 20 bytes per block
  std::vector<uint8_t> nodeTable;
  std::vector<uint8_t> dictionary;
};

// Empty input gives a table that is open but holds nothing, as the append is skipped.
CRefPtr<CExchNodeMgr> NodeTableOf(const std::vector<uint8_t>& bytes) {
  CRefPtr<CExchNodeMgr> m(new CExchNodeMgr());
  m->Open(vq::kQfFileMemory);
  DWORD n = 0;
  if (!bytes.empty()) m->Append(bytes.data(), static_cast<DWORD>(bytes.size()), &n);
  return m;
}

CRefPtr<CAttDICMgr> DictionaryOf(const std::vector<uint8_t>& bytes) {
  CRefPtr<CAttDICMgr> m(new CAttDICMgr());
  m->Open(vq::kQfFileMemory);
  DWORD n = 0;
  uint64_t at = 0;
  if (!bytes.empty()) m->Write(bytes.data(), static_cast<DWORD>(bytes.size()), &n, &at, TRUE);
  return m;
}

// Writes `sizes` blocks and sections of the given sizes as one backup.
vq::ErrorCode WriteBackup(Host& host, const ImageParam& p, const std::vector<uint32_t>& sizes, uint32_t seed,
                          size_t tableSize, Written* out) {
  // Runs one whole backup: callback, Open, the blocks, the wait, the two sections, Close. The
  // first error met is returned, so callers can compare its kind wherever it arose.
  CExchImgVolMgr set;
  vq::ErrorCode rc = set.SetCallback(&Host::Callback, &host);
  if (rc == 0) rc = set.Open(&p, nullptr, nullptr);
  if (rc != 0) return rc;
  // Sized once before the first block, because HandBlock is given pointers into this buffer and
  // the set fills in the addresses there; growing it later would move the records away.
  out->records.assign(sizes.size() * ExtentRecord::kSize, 0);
  vqt::Chunk chunk;
  for (size_t i = 0; i < sizes.size(); ++i) {
    out->blocks.push_back(vqt::Pattern(sizes[i], seed + static_cast<uint32_t>(i)));
    // Every other block compresses well.
    if (i % 2 == 0) std::fill(out->blocks.back().begin(), out->blocks.back().begin() + sizes[i] / 2, 0);
    // The record starts with the plain length and the CRC-64 of the plain bytes. Its address is
    // left to the set, and CheckBlocks later takes its length as the stored one.
    ExtentRecord r;
    r.length = sizes[i];
    Crc64Block(out->blocks.back().data(), sizes[i], &r.crc64);
    r.Store(&out->records[i * ExtentRecord::kSize]);
    // Fill copies the block into the chunk, so the copy in out->blocks stays intact for comparison
    // even if the set swaps the chunk for another.
    rc = set.HandBlock(&out->records[i * ExtentRecord::kSize], chunk.Fill(out->blocks.back().data(), sizes[i]),
                       sizes[i]);
    if (rc != 0) return rc;
  }
  // A write error can turn up after HandBlock has returned 0, so the error is asked for only once
  // the blocks are through.
  set.WaitBlocksWritten();
  rc = set.GetError();
  if (rc != 0) return rc;
  out->nodeTable = vqt::Pattern(tableSize, seed + 1000);
  // Copied after the wait, when the records hold their final addresses; an earlier copy could
  // store unfinished ones in the dictionary section.
  out->dictionary = out->records;
  CRefPtr<CExchNodeMgr> table = NodeTableOf(out->nodeTable);
  CRefPtr<CAttDICMgr> dic = DictionaryOf(out->dictionary);
  rc = set.Finish(table.Get(), dic.Get());
  // Close runs even if Finish failed, and the Finish error takes precedence over the one from
  // Close.
  vq::ErrorCode closed = set.Close(1);
  return rc != 0 ? rc : closed;
}

uint64_t CrcOf(const uint8_t* data, size_t n) {
  uint64_t crc = 0;
  Crc64Block(data, static_cast<uint32_t>(n), &crc);
  return crc;
}

// The chain as the files hold it, checked against the format.
struct ChainCheck {
  std::vector<std::vector<uint8_t>> files;
  // Read from the tail of the last file alone, which carries one information block for each volume
  // of the chain.
  std::vector<VolumeInfoBlock> infos;
  SectionDescriptor nodes, dic;

  // Reads volumes 0..count-1 and checks headers, lengths, CRCs and the tail.
  void Load(const Host& host, uint32_t count, uint32_t firstOfLastBackup) {
    for (uint32_t i = 0; i < count; ++i) files.push_back(vqt::ReadAll(host.Path(i)));
    const std::vector<uint8_t>& last = files.back();
    // The smallest possible last file: 4224 bytes of header and task block, 40 of section
    // descriptors, 128 of trailer and 256 per volume. Without this check the offsets below could
    // run before the start of the buffer.
    ASSERT_GE(last.size(), 4224u + 168u + 256u * count);
    ASSERT_EQ(0, std::memcmp(last.data(), last.data() + last.size() - 128, 128)) << "trailer equals header";
    // The tail is found from the end of the file: two 20-byte descriptors, `count` information
    // blocks, then the trailer. With three volumes the blocks start 896 bytes before the end and
    // the descriptors 936.
    const size_t infoAt = last.size() - 128 - 256 * count;
    nodes = SectionDescriptor::Load(last.data() + infoAt - 40);
    dic = SectionDescriptor::Load(last.data() + infoAt - 20);
    EXPECT_TRUE(SectionDescriptor::Check(last.data() + infoAt - 40));
    EXPECT_TRUE(SectionDescriptor::Check(last.data() + infoAt - 20));
    for (uint32_t i = 0; i < count; ++i) infos.push_back(VolumeInfoBlock::Load(last.data() + infoAt + 256 * i));
    uint64_t start = 0;
    for (uint32_t i = 0; i < count; ++i) {
      SCOPED_TRACE("volume " + std::to_string(i));
      const std::vector<uint8_t>& f = files[i];
      const VolumeInfoBlock& info = infos[i];
      VolumeHeader h = VolumeHeader::Load(f.data());
      EXPECT_TRUE(VolumeHeader::Check(f.data(), 0));
      EXPECT_TRUE(TaskBlock::Check(f.data() + 128));
      EXPECT_EQ(0u, f.size() % 4096) << "file length on a 4096-byte boundary";
      EXPECT_EQ(i, h.volumeNumber);
      EXPECT_EQ(i, info.volumeNumber);
      EXPECT_EQ(start, h.startAddress) << "address chain";
      EXPECT_EQ(start, info.startAddress);
      EXPECT_EQ(1000 + i, h.hostVolumeValue);
      EXPECT_EQ(77u, info.hostValue2);
      EXPECT_EQ(std::u16string(u"label"), std::u16string(info.label));
      EXPECT_EQ(h.imageId, info.imageId);
      EXPECT_EQ(h.baseVolume, info.baseVolume);
      EXPECT_EQ(h.backupIndex, info.backupIndex);
      // A volume that ends a backup holds that backup's tail: its counts stop
      // before its own information block; a rolled volume ends with padding.
      const bool endsBackup = i + 1 == count || infos[i + 1].backupIndex != info.backupIndex;
      // Takes off the trailer and one information block, the volume's own, which comes last.
      // Blocks carried over from earlier volumes lie before it and are counted.
      const uint64_t tailEnd = f.size() - 128 - 256;
      EXPECT_EQ(endsBackup ? tailEnd : f.size(), info.allBytes);
      if (endsBackup) {
        EXPECT_EQ(tailEnd, info.countedLength);
        EXPECT_EQ(0, std::memcmp(f.data(), f.data() + f.size() - 128, 128));
      } else {
        // The lengths are unsigned, so a counted length beyond the file size wraps to a huge value
        // and fails here as well.
        EXPECT_LT(f.size() - info.countedLength, 4096u) << "padding only";
      }
      // The CRC runs over allBytes, so in a rolled volume it takes in the padding that
      // countedLength leaves out.
      EXPECT_EQ(CrcOf(f.data(), info.allBytes), info.runningCrc) << "running CRC-64";
      // Only volumes of the newest backup are checked this way, since a block carried over from an
      // earlier backup has its CRC-64 replaced.
      if (i >= firstOfLastBackup) {
        EXPECT_TRUE(VolumeInfoBlock::CheckOwn(last.data() + infoAt + 256 * i, i + 1 == count));
      }
      // Padding has no image address, so the next volume starts right after the counted bytes and
      // not at the file length.
      start += info.countedLength;
    }
  }

  // The file and offset of an image address.
  const uint8_t* At(uint64_t address, uint32_t* volume = nullptr) const {
    for (size_t i = 0; i < infos.size(); ++i) {
      // The end is exclusive: an address equal to start plus counted length belongs to the next
      // volume.
      if (address >= infos[i].startAddress && address < infos[i].startAddress + infos[i].countedLength) {
        if (volume != nullptr) *volume = static_cast<uint32_t>(i);
        return files[i].data() + (address - infos[i].startAddress);
      }
    }
    // Reached when the address lies in none of the volumes, which CheckBlocks treats as a failure.
    return nullptr;
  }

  // Every block decodes from where its record points, inside one volume.
  void CheckBlocks(const Written& w, uint8_t codec, uint8_t crypt, const char16_t* password) const {
    std::unique_ptr<CDataFactory> f(new CDataFactory());
    f->SetCompressType(codec);
    f->SetEncryption(crypt, password);
    std::vector<uint8_t> plain(CDataFactory::kWorkSize);
    for (size_t i = 0; i < w.blocks.size(); ++i) {
      SCOPED_TRACE("block " + std::to_string(i));
      ExtentRecord r = ExtentRecord::Load(&w.records[i * ExtentRecord::kSize]);
      uint32_t v = 0;
      const uint8_t* stored = At(r.address, &v);
      ASSERT_NE(nullptr, stored);
      // The aligned length is what the block takes up on disk, and it must end within the volume
      // it started in.
      ASSERT_LE(r.address + f->AlignLength(r.length), infos[v].startAddress + infos[v].countedLength);
      ASSERT_EQ(0u, f->Decode(stored, r.length, plain.data(), static_cast<uint32_t>(w.blocks[i].size()), codec));
      EXPECT_EQ(0, std::memcmp(plain.data(), w.blocks[i].data(), w.blocks[i].size()));
    }
  }
};

class VolumeSetTest : public ::testing::Test {
 protected:
  // Clears injected faults even after a failed assertion, so they cannot leak into the next test.
  void TearDown() override { vqtest::ClearFileFaults(); }
  // Must stay above host, which keeps a reference to it; members are built in this order and
  // destroyed in reverse.
  vqtest::TestFolder dir;
  Host host{dir};
};

TEST_F(VolumeSetTest, SingleVolumeSetMatchesTheFormat) {
  for (uint8_t crypt : {0, 2}) {
    vqtest::TestFolder d;
    Host h(d);
    Written w;
    ImageParam p = Param(0, 5, crypt);
    ASSERT_EQ(0u, WriteBackup(h, p, {0x40000, 1000, 0x40000, 17}, 1, 5000, &w));
    EXPECT_EQ(1, h.ends);
    EXPECT_FALSE(std::filesystem::exists(h.Path(1)));
    ChainCheck c;
    c.Load(h, 1, 0);
    VolumeHeader head = VolumeHeader::Load(c.files[0].data());
    EXPECT_EQ(0xFFFFFFFFu, head.baseVolume);
    EXPECT_EQ(0u, head.modeFlags);
    EXPECT_EQ(5u, head.codecType);
    EXPECT_EQ(crypt, head.cryptModel);
    uint8_t zero[16] = {};
    // Compares two truths: the password check is zero exactly when the image is not encrypted.
    EXPECT_EQ(crypt == 0, std::memcmp(head.passwordCheck, zero, 16) == 0);
    uint32_t id = 0;
    vq::ComputeImageId(p.taskId, p.tmCreate, &id);
    EXPECT_EQ(id, head.imageId);
    // The first volume has no predecessor, so the request arrives with 0xFFFFFFFF in place of a
    // host value.
    EXPECT_EQ(0xFFFFFFFFu, h.previousHost[0]);
    // The first stream block right after the header and task block.
    EXPECT_EQ(4224u, ExtentRecord::Load(&w.records[0]).address);
    c.CheckBlocks(w, 5, crypt, u"volume pass");
    // Sections: the dictionary first, then the node table, each piece a
    // checked block header and its stored bytes.
    EXPECT_EQ(w.dictionary.size(), c.dic.size);
    EXPECT_EQ(w.nodeTable.size(), c.nodes.size);
    EXPECT_LT(c.dic.address, c.nodes.address);
    const uint8_t* piece = c.At(c.nodes.address);
    ASSERT_NE(nullptr, piece);
    EXPECT_TRUE(BlockHeader::Check(piece));
    // The 5000-byte table fits in one piece, so the CRC-64 in that piece's header covers the whole
    // plain table.
    EXPECT_EQ(CrcOf(w.nodeTable.data(), w.nodeTable.size()), BlockHeader::Load(piece).crc64);
  }
}

TEST_F(VolumeSetTest, ForcedRollAcrossStreamBlocksAndSectionPieces) {
  host.limit = 300 * 1024;  // one 256 KB block per volume
  Written w;
  ImageParam p = Param(0, 0, 1);
  ASSERT_EQ(0u, WriteBackup(host, p, {0x40000, 0x40000, 0x30000, 0x40000, 100}, 7, 700000, &w));
  uint32_t count = 0;
  while (std::filesystem::exists(host.Path(count))) ++count;
  ASSERT_GE(count, 7u);  // blocks, then the sections' pieces of 256 KB roll on
  ChainCheck c;
  c.Load(host, count, 0);
  for (uint32_t i = 0; i + 1 < count; ++i) EXPECT_LE(c.files[i].size(), 300u * 1024);
  EXPECT_EQ(std::vector<uint32_t>(host.previousHost.begin() + 1, host.previousHost.end()), [&] {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i + 1 < count; ++i) v.push_back(1000 + i);
    return v;
  }());
  c.CheckBlocks(w, 0, 1, u"volume pass");
  // The node table's pieces are found, in order, across the volumes.
  CExchImgVolMgr reader;
  ASSERT_EQ(0u, reader.SetCallback(&Host::Callback, &host));
  ImageParam r = Param(0, 0, 1, host.Path(count - 1));
  r.nOperation = 1;
  r.nBackupIndex = 0;
  CRefPtr<CExchNodeMgr> table;
  CRefPtr<CAttDICMgr> dic;
  ASSERT_EQ(0u, reader.Open(&r, &table, &dic));
  ASSERT_TRUE(table);
  ASSERT_TRUE(dic);
  std::vector<uint8_t> back(w.nodeTable.size());
  DWORD n = 0;
  ASSERT_EQ(0u, table->ReadAt(0, back.data(), static_cast<DWORD>(back.size()), &n));
  EXPECT_EQ(w.nodeTable, back);
  std::vector<uint8_t> records(w.dictionary.size());
  ASSERT_EQ(0u, dic->Read(0, records.data(), static_cast<DWORD>(records.size()), &n));
  EXPECT_EQ(w.dictionary, records);
  // Blocks read back by their records.
  std::vector<uint8_t> plain(0x40000);
  for (size_t i = 0; i < w.blocks.size(); ++i) {
    uint32_t got = 0;
    ASSERT_EQ(0u, reader.ReadBlock(&records[i * 20], plain.data(), static_cast<uint32_t>(w.blocks[i].size()), &got));
    EXPECT_EQ(0, std::memcmp(plain.data(), w.blocks[i].data(), got));
  }
  reader.Close(0);
}

TEST_F(VolumeSetTest, ASecondImageInTheSameProcessGetsRealChecksums) {
  for (int image = 0; image < 2; ++image) {
    vqtest::TestFolder d;
    Host h(d);
    h.limit = 300 * 1024;
    Written w;
    ASSERT_EQ(0u, WriteBackup(h, Param(0, 0, 0), {0x40000, 5000, 0x40000}, 20 + image, 1000, &w));
    uint32_t count = 0;
    while (std::filesystem::exists(h.Path(count))) ++count;
    ChainCheck c;
    c.Load(h, count, 0);   // each volume's running CRC-64 matches its bytes
    ASSERT_GE(count, 2u);  // rolled: more than one volume to finish
  }
}

TEST_F(VolumeSetTest, IncrementalAndDifferentialContinueTheChain) {
  Written full, inc, diff;
  ASSERT_EQ(0u, WriteBackup(host, Param(0, 3, 0), {0x40000, 300}, 1, 2000, &full));
  ASSERT_EQ(0u, WriteBackup(host, Param(1, 3, 0, host.Path(0)), {1000}, 2, 2100, &inc));
  ASSERT_EQ(0u, WriteBackup(host, Param(2, 3, 0, host.Path(1)), {2000}, 3, 2200, &diff));
  ChainCheck c;
  // The 2 means only volume 2 belongs to the newest backup; the information blocks of volumes 0
  // and 1 are carried over.
  c.Load(host, 3, 2);
  VolumeHeader h0 = VolumeHeader::Load(c.files[0].data());
  VolumeHeader h1 = VolumeHeader::Load(c.files[1].data());
  VolumeHeader h2 = VolumeHeader::Load(c.files[2].data());
  EXPECT_EQ(0x4000u, h1.modeFlags);
  EXPECT_EQ(0u, h1.baseVolume);  // the chain's last volume
  EXPECT_EQ(1u, h1.backupIndex);
  EXPECT_EQ(0x8000u, h2.modeFlags);
  // Volume 1 was the end of the chain when this backup began, yet the differential still points to
  // the full backup's volume 0.
  EXPECT_EQ(0u, h2.baseVolume);  // the last volume of a full backup
  EXPECT_EQ(2u, h2.backupIndex);
  EXPECT_EQ(h0.imageId, h1.imageId);
  EXPECT_EQ(h0.imageId, h2.imageId);
  // A later backup starts after the earlier one's tail up to its own block.
  EXPECT_EQ(c.files[0].size() - 128 - 256, c.infos[0].countedLength);
  EXPECT_EQ(c.infos[0].countedLength, h1.startAddress);
  // Blocks carried over keep their places; the new ones decode.
  c.CheckBlocks(full, 3, 0, u"");
  c.CheckBlocks(diff, 3, 0, u"");
  // A carried-over information block gets the CRC-64 of the block as the
  // previous tail held it (its earlier CRC-64 in place).
  const std::vector<uint8_t>& previousTail = c.files[1];
  // Volume 1's tail holds two information blocks, so the one for volume 0 starts 128 + 512 bytes
  // before its end.
  EXPECT_EQ(CrcOf(previousTail.data() + previousTail.size() - 128 - 2 * 256, 256), c.infos[0].blockCrc);
}

TEST_F(VolumeSetTest, ContinuingWithAnotherCodecModelOrPasswordIsRefused) {
  Written w;
  ASSERT_EQ(0u, WriteBackup(host, Param(0, 1, 1, "", u"right"), {5000}, 1, 100, &w));
  struct Case {
    uint8_t codec;
    uint8_t crypt;
    const char16_t* password;
    uint32_t kind;
  } cases[] = {{5, 1, u"right", 9}, {1, 2, u"right", 0x359}, {1, 1, u"wrong", 0x30}, {1, 0, u"", 0x359}};
  for (const Case& c : cases) {
    Written ignored;
    EXPECT_EQ(c.kind, ErrorKind(WriteBackup(host, Param(1, c.codec, c.crypt, host.Path(0), c.password), {10}, 2, 10,
                                            &ignored)));
    EXPECT_FALSE(std::filesystem::exists(host.Path(1)));  // nothing written
  }
  ImageParam noPassword = Param(1, 1, 1, host.Path(0), u"right");
  noPassword.nOperation = 1;
  noPassword.nBackupIndex = 0;
  noPassword.szPassword[0] = 0;
  CExchImgVolMgr reader;
  reader.SetCallback(&Host::Callback, &host);
  EXPECT_EQ(0x30u, ErrorKind(reader.Open(&noPassword, nullptr, nullptr)));
}

TEST_F(VolumeSetTest, TrailerDifferingFromHeaderOrMissingSetIsRefused) {
  Written w;
  ASSERT_EQ(0u, WriteBackup(host, Param(0, 0, 0), {100}, 1, 100, &w));
  std::vector<uint8_t> f = vqt::ReadAll(host.Path(0));
  // One flipped bit in the trailer leaves the header at the front valid, so only comparing the two
  // can find it.
  f[f.size() - 128 + 50] ^= 1;
  vqt::WriteAll(dir.File("broken.vqi"), f);
  ImageParam p = Param(1, 0, 0, dir.File("broken.vqi"));
  CExchImgVolMgr set;
  set.SetCallback(&Host::Callback, &host);
  EXPECT_EQ(0x16u, ErrorKind(set.Open(&p, nullptr, nullptr)));
  ImageParam missing = Param(1, 0, 0, dir.File("none.vqi"));
  // The same manager is used again after the failed Open, so a refusal must not leave it unusable.
  EXPECT_EQ(0x105u, ErrorKind(set.Open(&missing, nullptr, nullptr)));
  // 200 bytes keep the full 128-byte header but cut off the task block after 72 bytes.
  vqt::WriteAll(dir.File("short.vqi"), std::vector<uint8_t>(f.begin(), f.begin() + 200));
  ImageParam truncated = Param(1, 0, 0, dir.File("short.vqi"));
  EXPECT_EQ(0xCu, ErrorKind(set.Open(&truncated, nullptr, nullptr)));
}

TEST_F(VolumeSetTest, ElevenVolumesAreReadWithTenOpenAtMost) {
  host.limit = 300 * 1024;
  Written w;
  // At 300 KB per volume each 256 KB block gets its own volume, so block i lies in volume i.
  std::vector<uint32_t> sizes(11, 0x40000);
  ASSERT_EQ(0u, WriteBackup(host, Param(0, 0, 0), sizes, 3, 100, &w));
  uint32_t count = 0;
  while (std::filesystem::exists(host.Path(count))) ++count;
  ASSERT_GE(count, 11u);
  CExchImgVolMgr reader;
  ASSERT_EQ(0u, reader.SetCallback(&Host::Callback, &host));
  ImageParam r = Param(0, 0, 0, host.Path(count - 1));
  r.nOperation = 1;
  r.nBackupIndex = 0;
  ASSERT_EQ(0u, reader.Open(&r, nullptr, nullptr));
  std::vector<uint8_t> plain(0x40000);
  for (size_t i = 0; i < w.blocks.size(); ++i) {
    uint32_t got = 0;
    ASSERT_EQ(0u, reader.ReadBlock(&w.records[i * 20], plain.data(), 0x40000, &got));
    EXPECT_EQ(0, std::memcmp(plain.data(), w.blocks[i].data(), 0x40000));
    EXPECT_LE(reader.OpenVolumeCount(), 10u);
  }
  EXPECT_EQ(10u, reader.OpenVolumeCount());
  // The smallest numbers went first: volume 0 is closed, the newest are open.
  EXPECT_FALSE(reader.Volume(0)->IsOpened());
  EXPECT_TRUE(reader.Volume(10)->IsOpened());
  uint32_t got = 0;
  // Volume 0 was closed to make room, so this read has to open it again and close another one,
  // which keeps the count at ten.
  ASSERT_EQ(0u, reader.ReadBlock(&w.records[0], plain.data(), 0x40000, &got));  // opened again
  EXPECT_TRUE(reader.Volume(0)->IsOpened());
  EXPECT_EQ(10u, reader.OpenVolumeCount());
  reader.Close(0);
}

TEST_F(VolumeSetTest, VolumeSizeFollowsMediaTypeAndLimits) {
  struct Case {
    uint32_t media;
    uint64_t limitMb;
    uint64_t hostBytes;
    uint64_t size;
  } cases[] = {
      {48, 100, 1ull << 30, 104857600},
      {64, 100, 1ull << 30, 1ull << 30},
      {0, 100, 1ull << 30, 104857600},
      {16, 100, 50 << 20, 50 << 20},
      {0, 0, 0, 1ull << 56},
      {80, 0, 123456789, 123453440},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media);
    vqtest::TestFolder d;
    Host h(d);
    h.limit = c.hostBytes;
    ImageParam p = Param(0, 0, 0);
    p.nMediaType = c.media;
    p.nMaxImgFileSize = c.limitMb;
    CExchImgVolMgr set;
    ASSERT_EQ(0u, set.SetCallback(&Host::Callback, &h));
    ASSERT_EQ(0u, set.Open(&p, nullptr, nullptr));
    uint64_t address = 0;
    CRefPtr<CQfCxchImageVolume> volume;
    ASSERT_EQ(0u, set.NewVolume(10, &address, &volume));
    EXPECT_EQ(4224u, address);
    EXPECT_EQ(c.size, volume->SpaceLeft() + volume->CountedLength());
    set.Close(0);
  }
}

// The content would not fit even into an empty volume: 4096 is below 4224, and 8192 - 4224 leaves
// 3968 bytes for a block of 262144. Rolling on cannot help, so the backup ends with kind 0xB.
TEST_F(VolumeSetTest, AVolumeTooSmallForItsContentIsDestinationFull) {
  for (uint64_t limit : {4096ull, 8192ull}) {
    vqtest::TestFolder d;
    Host h(d);
    h.limit = limit;
    Written w;
    // 4096 cannot take the header and task block; 8192 cannot take a 256 KB block.
    EXPECT_EQ(0xBu, ErrorKind(WriteBackup(h, Param(0, 0, 0), {0x40000}, 1, 10, &w))) << limit;
  }
}

TEST_F(VolumeSetTest, ANewVolumeOverALeftoverFileKeepsNoStaleBytes) {
  // The leftover is 3 MB, far more than the new volume needs. Load looks for the trailer from the
  // end of the file, so old bytes left there would break its checks.
  vqt::WriteAll(host.Path(0), std::vector<uint8_t>(3 << 20, 0xEE));
  Written w;
  ASSERT_EQ(0u, WriteBackup(host, Param(0, 0, 0), {1000}, 1, 100, &w));
  ChainCheck c;
  c.Load(host, 1, 0);
  EXPECT_LT(c.files[0].size(), 3u << 20);
}

TEST_F(VolumeSetTest, AFailedCloseOfTheLastVolumeFailsTheFinish) {
  // The fault is tied to volume 0 by name, here also the last volume, so the error appears only
  // when the backup is being finished.
  vqtest::InjectCloseFailure(1, 29, Host::Name(0));
  Written w;
  vq::ErrorCode rc = WriteBackup(host, Param(0, 0, 0), {1000}, 1, 100, &w);
  EXPECT_EQ(0x440u, ErrorKind(rc));
}

TEST_F(VolumeSetTest, AFullDiskWhileWritingVolumesAsksAndTheAnswerDecides) {
  struct Case {
    DWORD answer;
    // Answer 0 repeats the write and the backup succeeds. An answer of kind 26 ends it with kind
    // 41, and a plain 5 ends it with 0xB.
    uint32_t kind;
  } cases[] = {{0, 0}, {vq::MakeError(1, 0x86, 26), 41}, {5, 0xB}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    vqtest::TestFolder d;
    Host h(d);
    h.limit = 300 * 1024;
    h.fullAnswer = c.answer;
    // 5 MB equals 20 blocks of 256 KB, and the backup writes 30, so the disk fills up with several
    // volumes already complete.
    vqtest::InjectDiskFullAfter(5 << 20, d.path());  // part-way through the volumes
    Written w;
    std::vector<uint32_t> sizes(30, 0x40000);
    EXPECT_EQ(c.kind, ErrorKind(WriteBackup(h, Param(0, 0, 0), sizes, 9, 100, &w)));
    // The question comes once per backup: after a retry that works, and also after an answer that
    // ends it.
    EXPECT_EQ(1u, std::count(h.asked.begin(), h.asked.end(), 6u));
    // With a nonzero answer the host leaves the fault in place, so it is cleared here before the
    // next case.
    vqtest::ClearFileFaults();
    if (c.kind == 0) {
      uint32_t count = 0;
      while (std::filesystem::exists(h.Path(count))) ++count;
      ChainCheck check;
      check.Load(h, count, 0);  // byte-exact: every CRC and length as written
      check.CheckBlocks(w, 0, 0, u"");
    }
  }
}

TEST_F(VolumeSetTest, TheHostRefusingANewVolumeFailsTheWrite) {
  host.refuseNext = vq::MakeError(1, 0x86, 41);
  Written w;
  // The host's own error kind reaches the caller unchanged, whether HandBlock or the later
  // GetError reports it.
  EXPECT_EQ(41u, ErrorKind(WriteBackup(host, Param(0, 0, 0), {1000, 1000}, 1, 100, &w)));
}

TEST_F(VolumeSetTest, ParameterAndCallbackChecks) {
  CExchImgVolMgr set;
  EXPECT_EQ(9u, ErrorKind(set.SetCallback(nullptr, &host)));
  EXPECT_EQ(9u, ErrorKind(set.SetCallback(&Host::Callback, nullptr)));
  ImageParam p = Param(0, 0, 0);
  // The parameters are fine here; kind 5 stands for the missing callback, while kind 9 marks a bad
  // argument.
  EXPECT_EQ(5u, ErrorKind(set.Open(&p, nullptr, nullptr)));  // no callback yet
  ASSERT_EQ(0u, set.SetCallback(&Host::Callback, &host));
  ImageParam bad = Param(0, 0, 0);
  bad.nMediaType = 8;
  EXPECT_EQ(9u, ErrorKind(set.Open(&bad, nullptr, nullptr)));
  EXPECT_EQ(9u, ErrorKind(set.GetParam(nullptr)));
  ImageParam limits = Param(0, 0, 0);
  limits.nMaxWriteSpeed = 3;
  limits.nMaxImgFileSize = 2;
  ASSERT_EQ(0u, set.Open(&limits, nullptr, nullptr));
  // GetParam hands back the set's adjusted copy: the write speed of 3 has become 4096, and the
  // limit of 2 MB is now 2097152 bytes.
  ImageParam kept;
  ASSERT_EQ(0u, set.GetParam(&kept));
  EXPECT_EQ(4096u, kept.nMaxWriteSpeed);
  EXPECT_EQ(2u << 20, kept.nMaxImgFileSize);
  EXPECT_EQ(0u, kept.nBackupIndex);
  set.Close(0);
  EXPECT_EQ(0, host.ends);  // nothing was written: no end request
}

}  // namespace
