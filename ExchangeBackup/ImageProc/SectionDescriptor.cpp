/*
 * Converts a section descriptor to and from its 20 stored bytes, with Seal and Check adding and
 * testing the checksum that Load does not look at.
 */
#include "ExchangeBackup/ImageProc/SectionDescriptor.h"

#include "ExchangeBackup/ImageProc/RecordChecksum.h"

void SectionDescriptor::Store(uint8_t* out) const {
  vq::StoreU64(out + kOffSize, size);
  vq::StoreU64(out + kOffAddress, address);
  vq::StoreU32(out + kOffChecksum, checksum);
}

SectionDescriptor SectionDescriptor::Load(const uint8_t* in) {
  SectionDescriptor d;
  d.size = vq::LoadU64(in + kOffSize);
  d.address = vq::LoadU64(in + kOffAddress);
  d.checksum = vq::LoadU32(in + kOffChecksum);
  return d;
}

// Changes this object too: the new checksum goes into its member as well as into `out`.
vq::ErrorCode SectionDescriptor::Seal(uint8_t* out) {
  Store(out);
  return vq::SealRecordChecksum(out, kSize, kOffChecksum, &checksum);
}

bool SectionDescriptor::Check(const uint8_t* in) { return vq::CheckRecordChecksum(in, kSize, kOffChecksum); }
