#include "ExchangeBackup/ImageProc/VolumeHeader.h"

#include <cstring>

#include "ExchangeBackup/ImageProc/ByteOrder.h"
#include "ExchangeBackup/ImageProc/Utility.h"

void VolumeHeader::Store(uint8_t* out) const {
  // Byte 47, bytes 80 to 83 and bytes 96 to 127 belong to no field. The checksum covers them too,
  // so they must be 0 and not whatever the buffer held.
  std::memset(out, 0, kSize);
  vq::StoreU32(out + kOffTag, tag);
  vq::StoreU32(out + kOffHeaderSize, headerSize);
  vq::StoreU32(out + kOffVersion, version);
  vq::StoreU32(out + kOffChecksum, checksum);
  taskId.Store(out + kOffTaskId);
  vq::StoreU32(out + kOffVolumeNumber, volumeNumber);
  vq::StoreU32(out + kOffBackupIndex, backupIndex);
  vq::StoreU32(out + kOffModeFlags, modeFlags);
  out[kOffCodecType] = codecType;
  out[kOffCryptModel] = cryptModel;
  out[kOffBackupMode] = backupMode;
  tmCreate.Store(out + kOffCreate);
  vq::StoreU64(out + kOffStartAddress, startAddress);
  std::memcpy(out + kOffPasswordCheck, passwordCheck, 16);
  vq::StoreU32(out + kOffHostVolumeValue, hostVolumeValue);
  vq::StoreU32(out + kOffBaseVolume, baseVolume);
  vq::StoreU32(out + kOffImageId, imageId);
}

VolumeHeader VolumeHeader::Load(const uint8_t* in) {
  VolumeHeader h;
  h.tag = vq::LoadU32(in + kOffTag);
  h.headerSize = vq::LoadU32(in + kOffHeaderSize);
  h.version = vq::LoadU32(in + kOffVersion);
  h.checksum = vq::LoadU32(in + kOffChecksum);
  h.taskId = ImageGuid::Load(in + kOffTaskId);
  h.volumeNumber = vq::LoadU32(in + kOffVolumeNumber);
  h.backupIndex = vq::LoadU32(in + kOffBackupIndex);
  h.modeFlags = vq::LoadU32(in + kOffModeFlags);
  h.codecType = in[kOffCodecType];
  h.cryptModel = in[kOffCryptModel];
  h.backupMode = in[kOffBackupMode];
  h.tmCreate = ImageTime::Load(in + kOffCreate);
  h.startAddress = vq::LoadU64(in + kOffStartAddress);
  std::memcpy(h.passwordCheck, in + kOffPasswordCheck, 16);
  h.hostVolumeValue = vq::LoadU32(in + kOffHostVolumeValue);
  h.baseVolume = vq::LoadU32(in + kOffBaseVolume);
  h.imageId = vq::LoadU32(in + kOffImageId);
  return h;
}

vq::ErrorCode VolumeHeader::Seal(uint8_t* out) {
  // The sum covers the checksum field as well; a value left from an earlier Seal would change the
  // result. If the calculation fails, the member stays 0 and the buffer holds an unsealed header.
  checksum = 0;
  Store(out);
  uint32_t sum = 0;
  vq::ErrorCode rc = CalcChecksum32(out, kSize, &sum);
  if (rc != 0) return rc;
  checksum = sum;
  vq::StoreU32(out + kOffChecksum, sum);
  return 0;
}

bool VolumeHeader::Check(const uint8_t* in, uint32_t imageKind) { return CheckVolumeHeader(in, imageKind); }

namespace vq {

uint32_t ModeFlagsOf(uint8_t backupMode) { return backupMode == 1 ? 0x4000u : backupMode == 2 ? 0x8000u : 0u; }

ErrorCode ComputeImageId(const ImageGuid& taskId, const ImageTime& created, uint32_t* imageId) {
  // The 16 bytes of the task id and the 8 of the time fill this exactly.
  uint8_t bytes[24];
  taskId.Store(bytes);
  created.Store(bytes + 16);
  return CalcChecksum32(bytes, sizeof(bytes), imageId);
}

ErrorCode ComputePasswordCheck(const char16_t* password, uint8_t* check) {
  if (password == nullptr || check == nullptr) return VQ_ERROR(kModuleImage, kErrBadArgument);
  // The limit of 64 characters matches the 128-byte buffer. A password of 3 characters gives n = 3
  // and hashes 6 bytes; an empty one gives length 0, which CalcMd5 refuses.
  size_t n = WideLength(password, 64);
  uint8_t bytes[128];
  StoreWide(bytes, password, n);
  uint8_t first[16];
  ErrorCode rc = CalcMd5(bytes, static_cast<uint32_t>(2 * n), first);
  std::memset(bytes, 0, sizeof(bytes));
  if (rc != 0) return rc;
  return CalcMd5(first, 16, check);
}

}  // namespace vq
