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

#include "ExchangeBackup/ExchangeAdmin/CDOExData.h"
#include "ExchangeBackup/ExchangeAdmin/CDOExPropertySet.h"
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

// The server-tree records as the record writers save them, and a reply and
// a command line as the runner sees them.
Bytes Units(uint8_t which, const std::u16string& text) {
  Bytes out = {which};
  for (char16_t unit : text) {
    out.push_back(static_cast<uint8_t>(unit & 0xFF));
    out.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return out;
}

template <class Record>
std::u16string SavedUnits(const Record& record) {
  WCHAR* buffer = nullptr;
  unsigned int length = 0;
  record.SaveToBuffer(&buffer, &length);
  std::u16string text(buffer, length / 2);
  delete[] buffer;
  return text;
}

void ServerRecordSeeds() {
  CDOEXData::CDOExBasicStoreDBData database;
  database.name = u"DB'1 \u00FF";
  database.associatedStore = u"SG\\Public";
  vq::com::ComVariant::Text(u"1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d").Detach(&database.identity);
  Seed("server_records", "store_record", Units(1, SavedUnits(database)));
  CDOEXData::CDOPersonBaseData person;
  person.alias = u"ann";
  person.relativeIdentity = u"Users/Ann";
  const uint8_t guid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  vq::com::ComVariant::Bytes(guid, sizeof(guid)).Detach(&person.mailboxIdentity);
  Seed("server_records", "person_record", Units(2, SavedUnits(person)));
  CDOEXData::CDOExMDBData set;
  set.count = 3;
  for (int i = 0; i < 3; ++i) set.entries[i].loaded = 1;
  vq::com::ComVariant::Int32(5).Detach(&set.entries[0].value);
  vq::com::ComVariant::Bool(true).Detach(&set.entries[1].value);
  vq::com::ComVariant::Text(u"x").Detach(&set.entries[2].value);
  Seed("server_records", "mailbox_set", Units(3, SavedUnits(set)));
  Seed("server_records", "reply",
       Units(6, u"Name:EX2010\r\nMounted:False\r\n<->\r\nName:Other\r\nDataPath:C:\\x\r\n<->\r\n"));
  Seed("server_records", "command",
       Units(7, u"Get-Mailbox -Database 'O''Brien’’s' -ResultSize Unlimited | Select-Object Identity,IsValid"));
}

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
  ServerRecordSeeds();
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return 0;
}
