// The host's command block (the argument of Run) and filter block (the
// argument of AddFilter): the first byte chooses the block, the rest is the
// block as the host hands it over. Every field a task reads is read from a
// block the check lets through.
#include <cstdint>
#include <string>
#include <vector>

#include "ExchangeBackup/CommandBlock.h"
#include "ExchangeBackup/FilterBlock.h"
#include "ExchangeBackup/FilterParser.h"
#include "ExchangeBackup/ImageProc/ByteOrder.h"
#include "tests/fuzz/FuzzInput.h"

namespace {

void ReadCommandBlock(std::vector<uint8_t>& block) {
  if (CheckCommandBlock(block.data(), block.size()) != 0) return;
  CCommandHeader header(block.data());
  (void)header.CommandCode();
  (void)header.HeaderLength();
  uint8_t* raw = GetCommandBody(block.data());
  if (raw == nullptr) return;
  CCommandBody body(raw);
  uint32_t id[4];
  body.TaskId(id);
  (void)body.LogTaskName();
  (void)body.TaskOrigin();
  (void)body.EmailSetting();
  (void)body.ImagePath();
  (void)body.CopyDestination();
  (void)body.MediaType();
  (void)body.BackupType();
  (void)body.Compression();
  (void)body.Encryption();
  (void)body.Connection1();
  (void)body.Connection2();
  (void)body.MaxFileSizeMb();
  (void)body.MaxSpeedKb();
  (void)body.Password();
  (void)body.ImageParamText();
  const std::u16string path = body.ImagePath();
  body.SetImagePath(path.c_str());
}

void ReadFilterBlock(const std::vector<uint8_t>& block) {
  // The host hands over at least the fixed header and the whole block its
  // total-size field names.
  if (block.size() < FilterBlock::kMinHeaderSize || CheckFilterBlock(block.data()) != 0) return;
  const uint32_t header = vq::LoadU32(block.data() + FilterBlock::kHeaderSize);
  const uint32_t total = vq::LoadU32(block.data() + FilterBlock::kTotalSize);
  if (total > block.size()) return;
  const uint32_t items = vq::LoadU32(block.data() + FilterBlock::kItemCount);
  for (uint64_t i = 0; i < items; ++i) {
    const uint64_t at = header + i * FilterItemRecord::kSize;
    if (at + FilterItemRecord::kSize > total) break;
    // The item's path as the matcher hands it out: UTF-16 units in order.
    std::u16string path(FilterItemRecord::kPathChars, u'\0');
    for (size_t c = 0; c < path.size(); ++c) path[c] = vq::LoadU16(block.data() + at + FilterItemRecord::kPath + 2 * c);
    (void)CFilterParser::PathDepth(path.c_str(), path.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vqfuzz::FuzzInput in(data, size);
  const uint8_t which = in.Byte();
  std::vector<uint8_t> block = in.Rest();
  if (which % 2 == 0) {
    ReadCommandBlock(block);
  } else {
    ReadFilterBlock(block);
  }
  return 0;
}
