// Small images for the readers' tests and fuzz targets: one full backup in
// one volume file, written by the image engine without compression or
// encryption, taken apart into the parts the readers check, and put back
// together with every checksum made right around changed contents (block
// headers and CRC-64s of the section pieces, section descriptors, the
// information block with its running CRC-64 and byte counts, the trailer).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ExchangeBackup/ImageProc/ExchBkImage.h"

namespace vqtest {

class OneVolumeImage {
 public:
  // Splits a volume file; false (with `error`) when it is not one volume of
  // one full backup with plain sections.
  bool Parse(const std::vector<uint8_t>& file, std::string* error);
  // The volume file with the sections as they now stand.
  std::vector<uint8_t> Build() const;
  // The older single-section form (format version 0x00020001): Build writes
  // the node table as the only section and a single descriptor; the extent
  // tables are read from the image address space, so they belong in `prefix`.
  void SetSingleSection();
  // SetSingleSection with the dictionary's bytes moved to the end of
  // `prefix` and every extent-table offset of the node table moved with them.
  void MoveDictionaryIntoData();

  // Header, task block and stream blocks: every byte before the sections.
  std::vector<uint8_t> prefix;
  // The plain bytes of the two sections (docs/image-format.md, 4.1 and 4.2).
  std::vector<uint8_t> nodeTable;
  std::vector<uint8_t> dictionary;

 private:
  std::vector<uint8_t> m_header;
  std::vector<uint8_t> m_info;
  uint64_t m_countedBeforeTail = 0;  // counted length less the bytes written
  bool m_singleSection = false;
};

// Writes one full backup (codec 0, no encryption) into `folder` as
// vol0000.img through `fill`, which adds nodes and streams to the open
// image; returns the volume file's bytes (empty on failure).
std::vector<uint8_t> WriteOneVolumeImage(const std::string& folder,
                                         const std::function<vq::ErrorCode(CExchBkImage*)>& fill);

// A small tree: a server, a mailbox and two messages with a record stream
// (1) and a message stream (10) each, the second message over two blocks.
vq::ErrorCode FillSmallTree(CExchBkImage* image);

// Node-table bytes of a node group (streams, child offsets, record); returns
// the record's offset once appended to `table`.
struct FixtureStream {
  uint32_t id = 0;
  uint64_t length = 0;
  uint64_t extentOffset = ~0ull;
};
uint64_t AppendNodeGroup(std::vector<uint8_t>* table, uint32_t kind, const std::u16string& name,
                         const std::vector<FixtureStream>& streams, const std::vector<uint64_t>& children);

// The node groups of a table: offset of each record with its streams, in
// table order (the root last).
struct FixtureNode {
  uint64_t offset = 0;
  uint32_t kind = 0;
  std::u16string name;
  std::vector<FixtureStream> streams;
  std::vector<uint64_t> children;
};
bool ReadNodeTable(const std::vector<uint8_t>& table, std::vector<FixtureNode>* nodes);
// Writes the stream records of `node` back in place.
void StoreStreams(std::vector<uint8_t>* table, const FixtureNode& node);

}  // namespace vqtest
