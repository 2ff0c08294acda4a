// The block decoder over stored bytes: input is the compression type, the
// encryption type, the plain length, the payload length and the stored bytes.
#include <cstdint>
#include <memory>

#include "ExchangeBackup/ImageProc/DataFactory.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<CDataFactory> codecs[4];
  vqfuzz::FuzzInput in(data, size);
  const uint8_t type = in.Byte();
  const uint8_t crypt = in.Byte() % 4;
  uint32_t plain = in.U32() % (CDataFactory::kBlockSize + 1);
  if (plain == 0) plain = 1;
  const uint32_t payloadLength = in.U32();
  std::vector<uint8_t> payload = in.Rest();
  if (payloadLength == 0 || payloadLength > CDataFactory::kBlockSize || payload.size() > CDataFactory::kWorkSize)
    return 0;
  if (!codecs[crypt]) {
    codecs[crypt].reset(new CDataFactory());
    codecs[crypt]->SetEncryption(crypt, u"fuzz password");
  }
  CDataFactory& codec = *codecs[crypt];
  codec.SetCompressType(type);
  // The stored bytes: the payload rounded up as encryption stores it, zeros
  // where the input ends early.
  std::vector<uint8_t> stored(CDataFactory::kWorkSize, 0);
  std::copy(payload.begin(), payload.end(), stored.begin());
  std::vector<uint8_t> out(CDataFactory::kWorkSize);
  codec.Decode(stored.data(), payloadLength, out.data(), plain, type);
  return 0;
}
