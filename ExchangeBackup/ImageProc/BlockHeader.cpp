/*
 * Converts the header between its fields and 16 little-endian bytes; Load verifies nothing, so a
 * reader runs Check on the raw bytes first.
 */
#include "ExchangeBackup/ImageProc/BlockHeader.h"

#include "ExchangeBackup/ImageProc/RecordChecksum.h"

void BlockHeader::Store(uint8_t* out) const {
  vq::StoreU32(out + kOffEncodedLength, encodedLength);
  vq::StoreU64(out + kOffCrc, crc64);
  vq::StoreU32(out + kOffChecksum, checksum);
}

BlockHeader BlockHeader::Load(const uint8_t* in) {
  BlockHeader h;
  h.encodedLength = vq::LoadU32(in + kOffEncodedLength);
  h.crc64 = vq::LoadU64(in + kOffCrc);
  h.checksum = vq::LoadU32(in + kOffChecksum);
  return h;
}

vq::ErrorCode BlockHeader::Seal(uint8_t* out) {
  // Must come first, because the checksum is computed over the bytes in out.
  Store(out);
  return vq::SealRecordChecksum(out, kSize, kOffChecksum, &checksum);
}

bool BlockHeader::Check(const uint8_t* in) { return vq::CheckRecordChecksum(in, kSize, kOffChecksum); }
