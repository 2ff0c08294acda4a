#include "tests/support/ImageFixture.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "ExchangeBackup/ImageProc/BlockHeader.h"
#include "ExchangeBackup/ImageProc/ByteOrder.h"
#include "ExchangeBackup/ImageProc/SectionDescriptor.h"
#include "ExchangeBackup/ImageProc/Utility.h"
#include "ExchangeBackup/ImageProc/VolumeHeader.h"
#include "ExchangeBackup/ImageProc/VolumeInfoBlock.h"
#include "tests/support/ImageParamBuilder.h"
#include "tests/support/TestVolumes.h"

namespace vqtest {
namespace {

// Plain bytes in each piece of a section except the last, which may be shorter; reading and
// writing must use the same value.
constexpr size_t kPiece = 0x40000;
// The node descriptor and then the dictionary descriptor, directly before the information block.
constexpr size_t kTailFixed = 2 * SectionDescriptor::kSize;

// The length parameter of the CRC call has 32 bits, so longer data goes in steps of at most 1 GiB
// with the state carried along. The state starts as all ones and is returned without a final
// inversion; empty data therefore gives all ones.
uint64_t Crc64Of(const uint8_t* data, size_t length) {
  uint64_t state = ~0ull;
  while (length > 0) {
    const uint32_t n = length > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(length);
    CalcCrc64Continue(data, n, 0, &state);
    data += n;
    length -= n;
  }
  return state;
}

// Joins the pieces of a section, each a block header followed by its plain bytes. A section of
// 300000 bytes is read as 262144 and then 37856. On failure the output may hold the pieces read so
// far.
bool ReadSection(const std::vector<uint8_t>& file, size_t end, const SectionDescriptor& d, std::vector<uint8_t>* out,
                 std::string* error) {
  out->clear();
  // A section that was not written counts as an empty one, not as an error.
  if (!d.IsWritten()) return true;
  uint64_t at = d.address;
  while (out->size() < d.size) {
    const size_t plain = static_cast<size_t>(std::min<uint64_t>(kPiece, d.size - out->size()));
    // Checked before the header is loaded, because both header and data are read straight from the
    // file bytes.
    if (at + BlockHeader::kSize + plain > end) {
      *error = "a section piece runs past the sections";
      return false;
    }
    const BlockHeader h = BlockHeader::Load(file.data() + at);
    // The piece is copied as it stands, which works only if its stored length equals its plain
    // length.
    if (h.encodedLength != plain) {
      *error = "a section piece is compressed";
      return false;
    }
    at += BlockHeader::kSize;
    out->insert(out->end(), file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + plain));
    at += plain;
  }
  return true;
}

// The address is the size of the output before the first piece, so the output must begin at the
// start of the file. An empty section gets no piece at all, only the address kNoAddress.
void AppendSection(const std::vector<uint8_t>& plain, std::vector<uint8_t>* out, SectionDescriptor* d) {
  d->size = plain.size();
  d->address = plain.empty() ? SectionDescriptor::kNoAddress : out->size();
  for (size_t at = 0; at < plain.size(); at += kPiece) {
    const size_t n = std::min(kPiece, plain.size() - at);
    BlockHeader h;
    h.encodedLength = static_cast<uint32_t>(n);
    CalcCrc64(plain.data() + at, static_cast<uint32_t>(n), &h.crc64);
    uint8_t raw[BlockHeader::kSize];
    // Length and CRC must be set by now, since this writes the finished header bytes.
    h.Seal(raw);
    out->insert(out->end(), raw, raw + sizeof(raw));
    out->insert(out->end(), plain.begin() + static_cast<long>(at), plain.begin() + static_cast<long>(at + n));
  }
}

}  // namespace

// Works backwards from the end of the file: header copy, information block, dictionary descriptor,
// node descriptor. The size check comes first because all these offsets are subtracted from the
// file size. After a failure some members may already be replaced.
bool OneVolumeImage::Parse(const std::vector<uint8_t>& file, std::string* error) {
  const size_t tail = kTailFixed + VolumeInfoBlock::kSize + VolumeHeader::kSize;
  if (file.size() < VolumeHeader::kSize + 4096 + tail) {
    *error = "too short";
    return false;
  }
  m_header.assign(file.begin(), file.begin() + VolumeHeader::kSize);
  // The last bytes must repeat the leading header exactly, and the volume number must be 0.
  if (vq::LoadU32(m_header.data() + VolumeHeader::kOffVolumeNumber) != 0 || m_header[45] != 0 ||
      std::memcmp(file.data() + file.size() - VolumeHeader::kSize, m_header.data(), VolumeHeader::kSize) != 0) {
    *error = "not the one finished, unencrypted volume of a chain";
    return false;
  }
  const size_t infoAt = file.size() - VolumeHeader::kSize - VolumeInfoBlock::kSize;
  m_info.assign(file.begin() + static_cast<long>(infoAt), file.begin() + static_cast<long>(infoAt) + 256);
  const SectionDescriptor nodes = SectionDescriptor::Load(file.data() + infoAt - kTailFixed);
  const SectionDescriptor dict = SectionDescriptor::Load(file.data() + infoAt - SectionDescriptor::kSize);
  // Either section may lie first in the file; the lower address is where the prefix ends.
  const uint64_t first = std::min(nodes.address, dict.address);
  if (!nodes.IsWritten() || first > infoAt) {
    *error = "no node table";
    return false;
  }
  const size_t end = infoAt - kTailFixed;
  if (!ReadSection(file, end, nodes, &nodeTable, error) || !ReadSection(file, end, dict, &dictionary, error))
    return false;
  prefix.assign(file.begin(), file.begin() + static_cast<long>(first));
  const VolumeInfoBlock info = VolumeInfoBlock::Load(m_info.data());
  // Build adds this difference to the new size. With a counted length of 5000 and 4000 bytes
  // written it is 1000, so a rebuilt 4100 bytes are counted as 5100.
  m_countedBeforeTail = info.countedLength - info.allBytes;
  return true;
}

std::vector<uint8_t> OneVolumeImage::Build() const {
  std::vector<uint8_t> out(prefix);
  SectionDescriptor dict, nodes;
  if (!m_singleSection) AppendSection(dictionary, &out, &dict);
  AppendSection(nodeTable, &out, &nodes);
  // Zero padding so that the finished file is a multiple of 4096 bytes.
  const size_t descriptors = m_singleSection ? SectionDescriptor::kSize : kTailFixed;
  const size_t tail = descriptors + VolumeInfoBlock::kSize + VolumeHeader::kSize;
  out.resize(out.size() + (4096 - (out.size() + tail) % 4096) % 4096, 0);
  uint8_t raw[SectionDescriptor::kSize];
  nodes.Seal(raw);
  out.insert(out.end(), raw, raw + sizeof(raw));
  if (!m_singleSection) {
    dict.Seal(raw);
    out.insert(out.end(), raw, raw + sizeof(raw));
  }
  std::vector<uint8_t> info(m_info);
  const uint64_t written = out.size();
  vq::StoreU64(info.data() + VolumeInfoBlock::kOffCountedLength, written + m_countedBeforeTail);
  vq::StoreU64(info.data() + VolumeInfoBlock::kOffAllBytes, written);
  vq::StoreU64(info.data() + VolumeInfoBlock::kOffBlockCrc, 0);
  vq::StoreU64(info.data() + VolumeInfoBlock::kOffRunningCrc, 0);
  vq::StoreU64(info.data() + VolumeInfoBlock::kOffBlockCrc, Crc64Of(info.data(), info.size()));
  vq::StoreU64(info.data() + VolumeInfoBlock::kOffRunningCrc, Crc64Of(out.data(), out.size()));
  out.insert(out.end(), info.begin(), info.end());
  out.insert(out.end(), m_header.begin(), m_header.end());
  return out;
}

void OneVolumeImage::SetSingleSection() {
  VolumeHeader header = VolumeHeader::Load(m_header.data());
  header.version = VolumeHeader::kVersionSingleSection;
  header.Seal(m_header.data());
  std::copy(m_header.begin(), m_header.end(), prefix.begin());  // the header at offset 0 equals the trailer
  m_singleSection = true;
}

void OneVolumeImage::MoveDictionaryIntoData() {
  std::vector<FixtureNode> nodes;
  ReadNodeTable(nodeTable, &nodes);
  const uint64_t at = prefix.size();
  for (FixtureNode& n : nodes) {
    for (FixtureStream& s : n.streams)
      if (s.extentOffset != ~0ull) s.extentOffset += at;
    StoreStreams(&nodeTable, n);
  }
  prefix.insert(prefix.end(), dictionary.begin(), dictionary.end());
  dictionary.clear();
  SetSingleSection();
}

std::vector<uint8_t> WriteOneVolumeImage(const std::string& folder,
                                         const std::function<vq::ErrorCode(CExchBkImage*)>& fill) {
  TestVolumes volumes(folder);
  ImageParam p = ImageParamBuilder()
                     .Task(0x0F1E2D3C, 0x4B5A, 0x6978, 0x80)
                     .NewChain()
                     .Created(2026, 12, 26, 9, 6)
                     .Interactive()
                     .ImageName(u"Fixture")
                     .TaskName(u"Fixture")
                     .Operation(vq::kImageOpCreate)
                     .Build();
  CExchBkImage* image = CreateExchBkImage();
  if (image == nullptr) return {};
  vq::ErrorCode rc = image->Open(&p, &TestVolumes::Callback, &volumes);
  if (rc == 0) rc = fill(image);
  // Runs after a failed Open or fill as well, then with 0 instead of 1; an error from Close also
  // makes the result empty.
  const vq::ErrorCode closed = image->Close(rc == 0 ? 1 : 0);
  ReleaseExchBkImage(image);
  if (rc != 0 || closed != 0) return {};
  // Read only after the image is closed and released.
  std::ifstream in(volumes.PathOf(0), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

vq::ErrorCode FillSmallTree(CExchBkImage* image) {
  const DWORD server = image->AddChildNode(vq::kRootHandle, u"EX2010", 1, nullptr);
  // An invalid server handle is passed on as the mailbox, so one check covers both nodes.
  const DWORD mailbox = server == vq::kInvalidHandle ? server : image->AddChildNode(server, u"anna", 6, nullptr);
  if (mailbox == vq::kInvalidHandle) return VQ_ERROR(vq::kModuleImage, vq::kErrGeneral);
  const char* names[2] = {"first", "second"};
  for (int m = 0; m < 2; ++m) {
    const std::u16string name = m == 0 ? u"first" : u"second";
    const DWORD message = image->AddChildNode(mailbox, name.c_str(), 10, nullptr);
    if (message == vq::kInvalidHandle) return VQ_ERROR(vq::kModuleImage, vq::kErrGeneral);
    std::vector<uint8_t> record(40, static_cast<uint8_t>('a' + m));
    // The second body has 267144 bytes: one full block of 262144 and 5000 more.
    std::vector<uint8_t> body(m == 0 ? 1000 : kPiece + 5000);
    // A repeatable pattern from the first five letters of the name, raised by one every seven
    // bytes: at i = 7 the first message has 'r' + 1, which is 's'.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(names[m][i % 5] + i / 7);
    vq::ErrorCode rc = WriteWholeStream(image, message, 1, record);
    if (rc == 0) rc = WriteWholeStream(image, message, 10, body);
    if (rc == 0) rc = image->CloseStream(message, nullptr, 0);
    if (rc != 0) return rc;
  }
  // Parents are closed after their children: the messages in the loop, then the mailbox, then the
  // server.
  vq::ErrorCode rc = image->CloseStream(mailbox, nullptr, 0);
  if (rc == 0) rc = image->CloseStream(server, nullptr, 0);
  return rc;
}

// Children must be appended before their parent, which needs their offsets. On an empty table, one
// stream (20 bytes) and two children (16) put the record at offset 36; the fixed part and the name
// "ab" with its terminator then end the group at 58.
uint64_t AppendNodeGroup(std::vector<uint8_t>* table, uint32_t kind, const std::u16string& name,
                         const std::vector<FixtureStream>& streams, const std::vector<uint64_t>& children) {
  for (const FixtureStream& s : streams) {
    uint8_t r[20];
    vq::StoreU32(r, s.id);
    vq::StoreU64(r + 4, s.length);
    vq::StoreU64(r + 12, s.extentOffset);
    table->insert(table->end(), r, r + 20);
  }
  for (uint64_t c : children) {
    uint8_t r[8];
    vq::StoreU64(r, c);
    table->insert(table->end(), r, r + 8);
  }
  const uint64_t offset = table->size();
  uint8_t fixed[16];
  vq::StoreU32(fixed, 0);
  vq::StoreU32(fixed + 4, kind);
  vq::StoreU32(fixed + 8, static_cast<uint32_t>(children.size()));
  vq::StoreU32(fixed + 12, static_cast<uint32_t>(streams.size()));
  table->insert(table->end(), fixed, fixed + 16);
  // Runs one step past the name to write the zero terminator, low byte first like the other
  // characters.
  for (size_t i = 0; i <= name.size(); ++i) {
    const char16_t c = i < name.size() ? name[i] : 0;
    table->push_back(static_cast<uint8_t>(c));
    table->push_back(static_cast<uint8_t>(c >> 8));
  }
  return offset;
}

bool ReadNodeTable(const std::vector<uint8_t>& table, std::vector<FixtureNode>* nodes) {
  // Node groups run forward: streams and children first, then the record.
  // The counts are only in the record, so the walk goes from the root down.
  nodes->clear();
  if (table.size() < 18) return false;
  // The root is the last record and has an empty name: 16 fixed bytes and a 2-byte terminator.
  std::vector<uint64_t> pending{table.size() - 18};
  while (!pending.empty()) {
    FixtureNode n;
    n.offset = pending.back();
    pending.pop_back();
    if (n.offset + 18 > table.size()) return false;
    const uint8_t* r = table.data() + n.offset;
    n.kind = vq::LoadU32(r + 4);
    const uint64_t c = vq::LoadU32(r + 8), s = vq::LoadU32(r + 12);
    for (size_t i = n.offset + 16; i + 1 < table.size(); i += 2) {
      const char16_t ch = static_cast<char16_t>(table[i] | (table[i + 1] << 8));
      if (ch == 0) break;
      n.name.push_back(ch);
    }
    // The lists lie directly before the record, so they must fit between the table's start and its
    // offset.
    if (8 * c + 20 * s > n.offset) return false;
    const uint8_t* list = r - 8 * c;
    for (uint64_t i = 0; i < c; ++i) n.children.push_back(vq::LoadU64(list + 8 * i));
    const uint8_t* sr = list - 20 * s;
    for (uint64_t i = 0; i < s; ++i) {
      FixtureStream st;
      st.id = vq::LoadU32(sr + 20 * i);
      st.length = vq::LoadU64(sr + 20 * i + 4);
      st.extentOffset = vq::LoadU64(sr + 20 * i + 12);
      n.streams.push_back(st);
    }
    for (uint64_t child : n.children) {
      // A child must lie below its parent, which rules out cycles. The node count is bounded too,
      // because a child named by several parents is visited once for each.
      if (child >= n.offset || nodes->size() > table.size()) return false;
      pending.push_back(child);
    }
    nodes->push_back(n);
  }
  // The walk leaves the nodes in the order visited, from the root down; sorting by offset restores
  // table order.
  std::sort(nodes->begin(), nodes->end(),
            [](const FixtureNode& a, const FixtureNode& b) { return a.offset < b.offset; });
  return true;
}

// The place is computed from the node's own list sizes, so both lists must keep the lengths they
// were read with; only stream values may change.
void StoreStreams(std::vector<uint8_t>* table, const FixtureNode& node) {
  uint8_t* sr = table->data() + node.offset - 8 * node.children.size() - 20 * node.streams.size();
  for (size_t i = 0; i < node.streams.size(); ++i) {
    vq::StoreU32(sr + 20 * i, node.streams[i].id);
    vq::StoreU64(sr + 20 * i + 4, node.streams[i].length);
    vq::StoreU64(sr + 20 * i + 12, node.streams[i].extentOffset);
  }
}

}  // namespace vqtest
