// Writes the seed corpora of the fuzz targets with the project's own
// writers: blocks the codec encoded, records and an image the engine wrote,
// blocks the host's builders made, an ini file the ini writer saved and a
// lab the lab generator wrote.
//
//   vq_fuzz_seeds OUT-FOLDER   (one sub-folder per target)
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ExchangeBackup/ImageProc/DataFactory.h"
#include "ExchangeBackup/ImageProc/ImageParam.h"
#include "Tools/hostblocks/CommandBlockBuilder.h"
#include "Tools/hostblocks/FilterBlockBuilder.h"
#include "Utility/mod.IniFile/IniMap.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/SmallLab.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/ImageParamBuilder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::string g_out;

void Seed(const std::string& target, const std::string& name, const Bytes& bytes) {
  fs::create_directories(g_out + "/" + target);
  std::ofstream out(g_out + "/" + target + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void BlockSeeds() {
  Bytes plain(70000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>("Subject: figures\r\n"[i % 18] + i / 4096);
  std::unique_ptr<CDataFactory> codec(new CDataFactory());
  for (uint8_t crypt : {0, 1, 3}) {
    codec->SetEncryption(crypt, u"fuzz password");
    for (uint8_t type : {0, 1, 3, 5, 6, 8, 9}) {
      codec->SetCompressType(type);
      Bytes out(CDataFactory::kWorkSize);
      uint32_t payload = 0, stored = 0;
      if (codec->Encode(plain.data(), static_cast<uint32_t>(plain.size()), out.data(), &payload, &stored) != 0)
        continue;
      out.resize(stored);
      Bytes head{type, crypt};
      vqfuzz::PutU32(&head, static_cast<uint32_t>(plain.size()));
      vqfuzz::PutU32(&head, payload);
      Seed("block_decoder", "type" + std::to_string(type) + "_aes" + std::to_string(crypt), Join({head, out}));
    }
  }
}

void ImageSeeds(const std::string& scratch) {
  const Bytes file = vqtest::WriteOneVolumeImage(scratch, &vqtest::FillSmallTree);
  vqtest::OneVolumeImage image;
  std::string error;
  if (file.empty() || !image.Parse(file, &error)) {
    std::fprintf(stderr, "vq_fuzz_seeds: the image cannot be written: %s\n", error.c_str());
    std::exit(1);
  }
  Bytes nodeLength, dictLength;
  vqfuzz::PutU32(&nodeLength, static_cast<uint32_t>(image.nodeTable.size()));
  vqfuzz::PutU32(&dictLength, static_cast<uint32_t>(image.dictionary.size()));
  Seed("node_table", "small_tree", Join({nodeLength, image.nodeTable, image.dictionary}));
  Seed("image", "small_tree", Join({nodeLength, image.nodeTable, dictLength, image.dictionary}));
  // Records as the engine wrote them, each behind the byte that names it.
  const size_t infoAt = file.size() - 128 - 256;
  Seed("records", "volume_header", Join({{0}, Bytes(file.begin(), file.begin() + 128)}));
  Seed("records", "block_header",
       Join({{1},
             Bytes(file.begin() + static_cast<long>(image.prefix.size()),
                   file.begin() + static_cast<long>(image.prefix.size()) + 16)}));
  Seed(
      "records", "descriptor",
      Join({{2}, Bytes(file.begin() + static_cast<long>(infoAt) - 40, file.begin() + static_cast<long>(infoAt) - 20)}));
  Seed("records", "info_block",
       Join({{3}, Bytes(file.begin() + static_cast<long>(infoAt), file.begin() + static_cast<long>(infoAt) + 256)}));
  Seed("records", "extent_record", Join({{4}, Bytes(image.dictionary.begin(), image.dictionary.begin() + 20)}));
  Seed("records", "node_record", Join({{5}, Bytes(image.nodeTable.end() - 18, image.nodeTable.end())}));
  Bytes param(ImageParam::kSize);
  vqtest::ImageParamBuilder()
      .Codec(1)
      .NewChain()
      .TaskName(u"Nightly")
      .Storage(u"D:\\Images\\")
      .Build()
      .Store(param.data());
  Seed("records", "image_param", Join({{6}, param}));
  Seed("records", "task_block", Join({{7}, Bytes(file.begin() + 128, file.begin() + 128 + 4096)}));
}

void BlockBuilderSeeds() {
  CCommandBlockBuilder command;
  command.SetTaskName(u"Nightly mail");
  command.SetImagePath(u"D:\\Images\\Mail");
  command.SetCompression(1);
  command.SetEncryption(1);
  command.SetPassword(u"image password");
  command.SetConnection1(u"EX2010");
  Seed("blocks", "command", Join({{0}, Bytes(command.Data(), command.Data() + command.Size())}));
  command.ErasePassword();
  CFilterBlockBuilder filter;
  filter.AddPath(u"*");
  filter.AddPath(u"First Storage Group\\Mailbox Database\\anna");
  Seed("blocks", "filter", Join({{1}, filter.Build()}));
}

void IniSeed(const std::string& scratch) {
  const std::string path = scratch + "/seed.ini";
  {
    CIniMap ini;
    ini.SetValue("Language", "Begin", "Exchange Server backup started");
    ini.SetLong("Limits", "Items", 3000);
    ini.SetValue("", "Top", "value before any section");
    ini.SetHex("Key", "Bytes", reinterpret_cast<const unsigned char*>("\x01\x02\xFE"), 3);
    ini.SaveAs(path);
  }
  Seed("ini", "saved", ReadFile(path));
}

void LabSeeds(const std::string& scratch) {
  std::string error;
  const std::string folder = scratch + "/lab";
  if (!vqfuzz::WriteSmallLab(folder, &error)) {
    std::fprintf(stderr, "vq_fuzz_seeds: the lab cannot be written: %s\n", error.c_str());
    std::exit(1);
  }
  Seed("lab", "lab_json", Join({{0}, ReadFile(folder + "/lab.json")}));
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().extension() == ".eml") {
      Seed("lab", "message", Join({{1}, ReadFile(it->path().string())}));
      break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vq_fuzz_seeds OUT-FOLDER\n");
    return 2;
  }
  g_out = argv[1];
  char pattern[] = "/tmp/vqfuzz-seeds-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string scratch = pattern;
  BlockSeeds();
  ImageSeeds(scratch);
  BlockBuilderSeeds();
  IniSeed(scratch);
  LabSeeds(scratch);
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return 0;
}
