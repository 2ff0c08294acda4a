// The image records: the first byte chooses the record, the rest are its
// bytes (padded with zeros to the record's size).
#include <cstdint>
#include <vector>

#include "ExchangeBackup/ImageProc/BlockHeader.h"
#include "ExchangeBackup/ImageProc/ExchNode.h"
#include "ExchangeBackup/ImageProc/ExchNodeMgr.h"
#include "ExchangeBackup/ImageProc/ExtentRecord.h"
#include "ExchangeBackup/ImageProc/ImageParam.h"
#include "ExchangeBackup/ImageProc/SectionDescriptor.h"
#include "ExchangeBackup/ImageProc/TaskBlock.h"
#include "ExchangeBackup/ImageProc/VolumeHeader.h"
#include "ExchangeBackup/ImageProc/VolumeInfoBlock.h"
#include "tests/fuzz/FuzzInput.h"

// Runs one image record's checker and loader over arbitrary bytes. The first byte modulo 8 picks
// the record, so 3 and 11 both reach the volume info block. The fixed-size readers get a pointer
// without a length, which is why the buffer is padded before the switch.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vqfuzz::FuzzInput in(data, size);
  const uint8_t which = in.Byte();
  std::vector<uint8_t> bytes = in.Rest();
  const size_t given = bytes.size();
  // Short input grows to ImageParam::kSize with zeros, and longer input keeps its length. given
  // still holds the unpadded length for the one decoder that takes it.
  bytes.resize(given < ImageParam::kSize ? ImageParam::kSize : given, 0);
  const uint8_t* p = bytes.data();
  switch (which % 8) {
    case 0: {
      for (uint32_t kind = 0; kind < 5; ++kind) (void)VolumeHeader::Check(p, kind);
      (void)VolumeHeader::Load(p);
      break;
    }
    case 1: (void)BlockHeader::Check(p), (void)BlockHeader::Load(p); break;
    case 2: (void)SectionDescriptor::Check(p), (void)SectionDescriptor::Load(p); break;
    case 3:
      (void)VolumeInfoBlock::Load(p);
      (void)VolumeInfoBlock::CheckOwn(p, true);
      (void)VolumeInfoBlock::CheckOwn(p, false);
      break;
    case 4: (void)ExtentRecord::Load(p), (void)vq::DecodeStreamRecord(p); break;
    case 5: {
      // The node decoder is told the real length, so an input cut short is seen as short and not
      // as a record ending in zeros.
      _tagExchNode node;
      (void)vq::DecodeNodeRecord(p, static_cast<DWORD>(given), &node);
      break;
    }
    case 6: {
      // A parameter block as a caller hands it over, kept and checked.
      const ImageParam block = ImageParam::Load(p);
      ImageParam kept = ImageParam::Unset();
      std::vector<uint8_t> task(TaskBlock::kSize);
      (void)vq::ApplyImageParam(&block, &kept, task.data());
      break;
    }
    default: {
      // The task block works on its own copy, cut or zero-filled to exactly TaskBlock::kSize.
      std::vector<uint8_t> task(bytes);
      task.resize(TaskBlock::kSize, 0);
      (void)TaskBlock::Check(task.data());
      (void)TaskBlock::LoadTaskValue(task.data());
      break;
    }
  }
  return 0;
}
