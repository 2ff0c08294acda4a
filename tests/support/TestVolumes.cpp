/*
 * Plays the caller's side of an image for tests: it names volume files, answers the image code's
 * requests for them, and writes or reads whole streams. The callback and the path helpers share
 * one folder, and the callback also keeps the counters and the preset answer that a test reads or
 * sets on the object. A test writes a chain, finds its last file through the sorted listing, and
 * passes that path back in a read parameter block. The data generator depends on its arguments
 * alone, so the expected bytes can be made again for comparison.
 */
#include "tests/support/TestVolumes.h"
#include "tests/support/ImageParamBuilder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "ExchangeBackup/ImageProc/ByteOrder.h"
#include "Platform/Win32/WideText.h"

namespace {
// Cuts the text to capacity - 1 units; the loop runs through i == n so that the last unit stored
// is the terminator. A capacity of 272 therefore takes 271 units of text. The capacity must be at
// least 1, and bytes after the terminator are left as they were.
void PutWide(BYTE* at, const std::string& text, size_t capacity) {
  const std::u16string wide = VqUtf8ToWide(text);
  const size_t n = std::min(wide.size(), capacity - 1);
  for (size_t i = 0; i <= n; ++i) vq::StoreU16(at + 2 * i, i < n ? wide[i] : 0);
}
}  // namespace

DWORD TestVolumes::Callback(void* context, DWORD message, void* data) {
  BYTE* payload = static_cast<BYTE*>(data);
  TestVolumes* self = static_cast<TestVolumes*>(context);
  // A preset answer comes before the message is looked at, so such a request changes neither the
  // counters nor the payload.
  if (self->answer != 0) return self->answer;
  if (message == 7) {
    const uint32_t number = vq::LoadU32(payload);
    if (number == 0xFFFFFFFFu) {
      ++self->endRequests;
      return 0;
    }
    ++self->volumeRequests;
    // Gives each volume number its own value: volume 3 gets 1003.
    vq::StoreU32(payload + 4, 1000 + number);
    vq::StoreU64(payload + 8, self->limit);
    // 272 units of two bytes from offset 16 end at 560, exactly where the next field starts.
    PutWide(payload + 16, self->PathOf(number), 272);
    vq::StoreU32(payload + 560, 77);
    PutWide(payload + 564, "test volume", 64);
    return 0;
  }
  if (message == 2) {
    // Uses the same PathOf as message 7, so a volume is found again under the path it was created
    // with.
    PutWide(payload + 8, self->PathOf(vq::LoadU32(payload + 4)), 272);
    return 0;
  }
  return VQ_ERROR(vq::kModuleImage, vq::kErrRefused);
}

std::string TestVolumes::PathOf(uint32_t number) const {
  char name[32];
  // The padding to four digits makes name order equal number order up to 9999: vol0002 sorts
  // before vol0010.
  std::snprintf(name, sizeof(name), "/vol%04u.img", number);
  return m_folder + name;
}

std::vector<std::string> TestVolumes::Files() const {
  std::vector<std::string> files;
  // A folder that cannot be opened gives an empty list, not an error.
  if (DIR* dir = opendir(m_folder.c_str())) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] != '.') files.push_back(m_folder + "/" + e->d_name);
    }
    closedir(dir);
  }
  // readdir promises no order, and LastVolume takes the last entry.
  std::sort(files.begin(), files.end());
  return files;
}

std::string TestVolumes::LastVolume() const {
  std::vector<std::string> files = Files();
  return files.empty() ? std::string() : files.back();
}

ImageParam WriteParam(uint8_t mode, uint8_t codec, uint8_t crypt, const std::string& lastVolume,
                      const char16_t* password) {
  vqtest::ImageParamBuilder b;
  b.Mode(mode).Crypt(crypt).Codec(codec).Task(0x12345678, 0x9ABC, 0xDEF0, 1).NewChain().Created(2026, 12, 24, 10, 4);
  b.Interactive().ImageName(u"Test image").TaskName(u"Test task").Storage(lastVolume).Operation(vq::kImageOpCreate);
  // The password parameter has a default value, so it is passed on only when encryption is asked
  // for.
  if (crypt != 0) b.Password(password);
  ImageParam p = b.Build();
  return p;
}

ImageParam ReadParam(const std::string& lastVolume, uint32_t index, const char16_t* password) {
  return vqtest::ImageParamBuilder()
      .Index(index)
      .Operation(vq::kImageOpRead)
      .Password(password)
      .Storage(lastVolume)
      .Build();
}

// A xorshift generator picks runs of 64 to 1087 bytes, either repeated text or noise, so the data
// has parts that compress well and parts that do not. The same seed with a larger size begins with
// the same bytes.
std::vector<uint8_t> MakeData(size_t size, uint32_t seed) {
  std::vector<uint8_t> data(size);
  // Xorshift never leaves the state zero; the added constant gives seed 0 a usable start.
  uint32_t x = seed * 2654435761u + 12345;
  static const char kText[] = "Subject: quarterly figures for the board meeting\r\nFrom: Anna <anna@example.org>\r\n";
  size_t i = 0;
  while (i < size) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const size_t run = 64 + (x % 1024);
    const bool text = (x >> 8) % 3 != 0;
    for (size_t k = 0; k < run && i < size; ++k, ++i) {
      if (text) {
        data[i] = static_cast<uint8_t>(kText[(k + seed) % (sizeof(kText) - 1)]);
      } else {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = static_cast<uint8_t>(x);
      }
    }
  }
  return data;
}

// With the default chunk, 250000 bytes go out as 100000, 100000 and 50000. Empty data opens and
// closes the stream without a write. The chunk must not be 0, or the loop would not advance.
vq::ErrorCode WriteWholeStream(CExchBkImage* image, DWORD node, DWORD id, const std::vector<uint8_t>& data,
                               DWORD* changed, size_t chunk) {
  const DWORD stream = image->OpenStream(node, id);
  if (stream == vq::kInvalidHandle) return VQ_ERROR(vq::kModuleImage, vq::kErrGeneral);
  vq::ErrorCode rc = 0;
  for (size_t at = 0; at < data.size() && rc == 0; at += chunk) {
    const size_t n = std::min(chunk, data.size() - at);
    rc = image->WriteStream(stream, data.data() + at, static_cast<DWORD>(n));
  }
  // The stream is closed after a failed write too, but the write's code is the one returned.
  const vq::ErrorCode closed = image->CloseStream(stream, changed, 0);
  return rc != 0 ? rc : closed;
}

vq::ErrorCode ReadWholeStream(CExchBkImage* image, DWORD node, DWORD id, std::vector<uint8_t>* data) {
  data->clear();
  const DWORD stream = image->OpenStream(node, id);
  if (stream == vq::kInvalidHandle) return VQ_ERROR(vq::kModuleImage, vq::kErrGeneral);
  std::vector<uint8_t> buf(300000);
  vq::ErrorCode rc = 0;
  for (;;) {
    DWORD got = 0;
    rc = image->ReadStream(stream, buf.data(), static_cast<DWORD>(buf.size()), &got);
    // Success with zero bytes marks the end of the stream; after a failure the data read so far
    // stays in the vector.
    if (rc != 0 || got == 0) break;
    data->insert(data->end(), buf.begin(), buf.begin() + got);
  }
  image->CloseStream(stream, nullptr, 0);
  return rc;
}

uint64_t StreamBytesInLastVolume(const std::string& path) {
  const std::vector<uint8_t> d = ReadAll(path);
  // All ones stands for a file too short to measure, which keeps it apart from a volume holding 0
  // stream bytes.
  if (d.size() < 4224 + 128) return ~0ull;
  const uint32_t n = vq::LoadU32(d.data() + 32) + 1;
  // The offsets are found from the file's end. With 10000 bytes and n = 1, infoAt is 10000 - 128 -
  // 256 = 9616, and the two 20-byte descriptors before it start at 9596 and 9576, each with its
  // address 8 bytes in.
  const size_t infoAt = d.size() - 128 - 256 * n;
  const uint64_t start = vq::LoadU64(d.data() + 56);
  // The attribute dictionary is written first: its address starts the sections.
  const uint64_t dicAddress = vq::LoadU64(d.data() + infoAt - 20 + 8);
  const uint64_t nodeAddress = vq::LoadU64(d.data() + infoAt - 40 + 8);
  // Either section may come first, so the lower address ends the stream blocks. With start 10000
  // and sections 15000 the result is 15000 - 10000 - 4224 = 776.
  const uint64_t sections = std::min(dicAddress, nodeAddress);
  return sections - start - 4224;
}
