// The whole read path of the image object over a one-volume image: input is
// the format (its low bit set: the single-section form, whose extent tables
// lie in the image address space after the stream blocks), a new node
// table, a new attribute dictionary (the extent tables' bytes in the
// single-section form) and changes to the stored stream blocks; the image is
// put back together with every checksum made right around them, opened,
// walked, and every stream read.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Win32/WideText.h"
#include "Tools/imagereader/ImageBrowser.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/support/ImageFixture.h"

namespace {

struct Base {
  std::string folder;
  vqtest::OneVolumeImage image;
  bool ok = false;
};

const Base& TheBase() {
  static Base base = [] {
    Base b;
    char pattern[] = "/tmp/vqfuzz-image-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return b;
    b.folder = pattern;
    std::string error;
    b.ok = b.image.Parse(vqtest::WriteOneVolumeImage(b.folder, &vqtest::FillSmallTree), &error);
    return b;
  }();
  return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Base& base = TheBase();
  if (!base.ok) return 0;
  vqfuzz::FuzzInput in(data, size);
  vqtest::OneVolumeImage image = base.image;
  const bool singleSection = (in.Byte() & 1) != 0;
  image.nodeTable = in.Bytes(in.U32());
  image.dictionary = in.Bytes(in.U32());
  // The rest: (offset, byte) pairs xor-ed into the stored stream blocks.
  const size_t dataStart = 4224;
  for (std::vector<uint8_t> pair = in.Bytes(3); pair.size() == 3; pair = in.Bytes(3)) {
    if (image.prefix.size() <= dataStart) break;
    const size_t at = dataStart + ((pair[0] | (pair[1] << 8)) % (image.prefix.size() - dataStart));
    image.prefix[at] ^= pair[2];
  }
  if (singleSection) {
    image.prefix.insert(image.prefix.end(), image.dictionary.begin(), image.dictionary.end());
    image.dictionary.clear();
    image.SetSingleSection();
  }
  const std::string volume = base.folder + "/vol0000.img";
  {
    const std::vector<uint8_t> bytes = image.Build();
    std::ofstream out(volume, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ImageBrowser browser;
  const std::u16string path = VqUtf8ToWide(volume);
  if (browser.Open(path, 0, 0, u"", [&path](uint32_t) { return path; }) != 0) return 0;
  size_t visited = 0;
  browser.Walk([&](const BrowseNode& node, int) {
    for (const ExchStreamEntry& s : node.streams) {
      uint64_t blocks = 0;
      browser.VisitStream(node.handle, s.nStreamId, &blocks);
      size_t read = 0;
      browser.ReadStream(node.handle, s.nStreamId, [&read](const uint8_t*, uint32_t n) {
        read += n;
        return read < (4u << 20);
      });
    }
    return ++visited < 10000;
  });
  return 0;
}
