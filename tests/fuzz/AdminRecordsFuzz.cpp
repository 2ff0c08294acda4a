// The server-tree records and property sets over any UTF-16 text, and the
// runner's reply scanner over any reply. The first byte picks the reader.
// A record that loads must save and load again to the same units.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ExchangeBackup/ExchangeAdmin/CDOExData.h"
#include "ExchangeBackup/ExchangeAdmin/CDOExPropertySet.h"
#include "ExchangeBackup/ExchangeAdmin/RunnerReply.h"

namespace {

using namespace CDOEXData;

// SaveToBuffer allocates the array and the caller frees it with delete[]. The size comes back in
// bytes, hence the halving to units. A failed save gives an empty string.
template <class Record>
std::u16string Saved(const Record& record) {
  WCHAR* buffer = nullptr;
  unsigned int bytes = 0;
  if (!record.SaveToBuffer(&buffer, &bytes)) return std::u16string();
  std::u16string units(buffer, bytes / 2);
  delete[] buffer;
  return units;
}

// Refused input is a normal outcome. Once a record loads, its saved form must load too, and saving
// that again must give the same units. The input itself is not compared, so a load may normalise
// what it reads.
template <class Record>
void LoadAndCompare(const std::vector<char16_t>& units, unsigned int byteLength) {
  Record first;
  if (!first.LoadFromBuffer(units.data(), byteLength)) return;
  const std::u16string saved = Saved(first);
  Record second;
  if (!second.LoadFromBuffer(saved.data(), static_cast<unsigned int>(saved.size() * 2))) std::abort();
  if (Saved(second) != saved) std::abort();
}

void ScanReply(const std::vector<char16_t>& units, size_t count) {
  const std::u16string reply(units.data(), count);
  std::u16string identity, valid, name, server;
  // The target strings are declared outside the loop, so successive records are scanned into
  // strings that may already hold text.
  for (std::u16string_view record : CDOEXProc::ReplyRecords(reply)) {
    CDOEXProc::ScanRecord(record, {{u"Identity", &identity}, {u"IsValid", &valid}, {u"Name", &name}});
    std::vector<CDOEXProc::ReplyKey> keys{{u"Server", &server}, {u"", &name}};
    CDOEXProc::ScanRecord(record, keys);
  }
  std::u16string_view first;
  if (CDOEXProc::FirstReplyRecord(reply, &first)) CDOEXProc::ScanRecord(first, {{u"Identity", &identity}});
  (void)CDOEXProc::ReplyValueIs(valid, u"True");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t byteLength = size - 1;
  // Rounds up to whole units and adds a zero one: 5 bytes give (5 + 1) / 2 + 1 = 4 units. The
  // loaders still get the length 5, so odd byte counts are exercised as well.
  std::vector<char16_t> units((byteLength + 1) / 2 + 1, 0);
  if (byteLength > 0) std::memcpy(units.data(), data + 1, byteLength);
  const unsigned int length = static_cast<unsigned int>(byteLength);
  switch (data[0] % 9) {
    case 0: LoadAndCompare<CDOExBasicData>(units, length); break;
    case 1: LoadAndCompare<CDOExBasicStoreDBData>(units, length); break;
    case 2: LoadAndCompare<CDOExchangeProperty>(units, length); break;
    case 3: LoadAndCompare<CDOPersonBaseData>(units, length); break;
    case 4: LoadAndCompare<CDOExMDBData>(units, length); break;
    case 5: LoadAndCompare<CDOExPDBData>(units, length); break;
    case 6: LoadAndCompare<CDOExSGData>(units, length); break;
    case 7: LoadAndCompare<CDOExPFTData>(units, length); break;
    // The scanner takes whole units, so an odd last byte is dropped: 5 bytes give 2 units.
    // Remainder 8 leads here, for example from a first byte of 17.
    default: ScanReply(units, byteLength / 2); break;
  }
  return 0;
}
