#include "ExchangeBackup/ImageProc/VolumeInfoBlock.h"

#include <cstring>

#include "ExchangeBackup/ImageProc/ByteOrder.h"
#include "ExchangeBackup/ImageProc/Utility.h"

void VolumeInfoBlock::Store(uint8_t* out) const {
  // Clears bytes 204 to 255, which no field covers but the CRC does.
  std::memset(out, 0, kSize);
  vq::StoreU64(out + kOffCountedLength, countedLength);
  vq::StoreU64(out + kOffStartAddress, startAddress);
  tmCreate.Store(out + kOffCreate);
  vq::StoreU32(out + kOffModeFlags, modeFlags);
  vq::StoreU32(out + kOffVolumeNumber, volumeNumber);
  vq::StoreU32(out + kOffHostVolumeValue, hostVolumeValue);
  vq::StoreU32(out + kOffBackupIndex, backupIndex);
  vq::StoreU32(out + kOffHostValue2, hostValue2);
  vq::StoreWide(out + kOffLabel, label, kLabelChars);
  vq::StoreU64(out + kOffBlockCrc, blockCrc);
  vq::StoreU32(out + kOffImageId, imageId);
  vq::StoreU32(out + kOffBaseVolume, baseVolume);
  vq::StoreU64(out + kOffRunningCrc, runningCrc);
  vq::StoreU64(out + kOffAllBytes, allBytes);
}

VolumeInfoBlock VolumeInfoBlock::Load(const uint8_t* in) {
  VolumeInfoBlock b;
  b.countedLength = vq::LoadU64(in + kOffCountedLength);
  b.startAddress = vq::LoadU64(in + kOffStartAddress);
  b.tmCreate = ImageTime::Load(in + kOffCreate);
  b.modeFlags = vq::LoadU32(in + kOffModeFlags);
  b.volumeNumber = vq::LoadU32(in + kOffVolumeNumber);
  b.hostVolumeValue = vq::LoadU32(in + kOffHostVolumeValue);
  b.backupIndex = vq::LoadU32(in + kOffBackupIndex);
  b.hostValue2 = vq::LoadU32(in + kOffHostValue2);
  vq::LoadWide(in + kOffLabel, b.label, kLabelChars);
  b.blockCrc = vq::LoadU64(in + kOffBlockCrc);
  b.imageId = vq::LoadU32(in + kOffImageId);
  b.baseVolume = vq::LoadU32(in + kOffBaseVolume);
  b.runningCrc = vq::LoadU64(in + kOffRunningCrc);
  b.allBytes = vq::LoadU64(in + kOffAllBytes);
  return b;
}

vq::ErrorCode VolumeInfoBlock::ComputeCrc(const uint8_t* block, uint64_t* crc) { return CalcCrc64(block, kSize, crc); }

bool VolumeInfoBlock::CheckOwn(const uint8_t* block, bool lastOfBackup) {
  if (block == nullptr) return false;
  // The fields are zeroed in a copy, so the caller's block stays unchanged and still holds the
  // stored CRC for the comparison below.
  uint8_t copy[kSize];
  std::memcpy(copy, block, kSize);
  std::memset(copy + kOffBlockCrc, 0, 8);
  if (lastOfBackup) std::memset(copy + kOffRunningCrc, 0, 8);
  uint64_t crc = 0;
  // A failed calculation counts as a mismatch.
  return CalcCrc64(copy, kSize, &crc) == 0 && crc == vq::LoadU64(block + kOffBlockCrc);
}
