#include "ExchangeBackup/ExchangeAdmin/RunnerReply.h"

#include <vector>

#include "ExchangeBackup/ExchangeAdmin/QuoteForCommand.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Win32/WideText.h"

namespace CDOEXProc {

namespace {

constexpr std::u16string_view kRecordEnd = u"<->";

template <class Keys>
void Scan(std::u16string_view record, const Keys& keys) {
  // Each key's length, taken once: a line's key is compared only with keys
  // of its length.
  constexpr size_t kOnStack = 16;
  size_t lengthsOnStack[kOnStack];
  std::vector<size_t> lengthsOnHeap;
  size_t* lengths = lengthsOnStack;
  if (keys.size() > kOnStack) {
    lengthsOnHeap.resize(keys.size());
    lengths = lengthsOnHeap.data();
  }
  size_t unfilled = 0;
  {
    size_t i = 0;
    for (const ReplyKey& k : keys) {
      lengths[i++] = VqWcsLen(k.key);
      if (k.target->empty()) ++unfilled;
    }
  }
  size_t at = 0;
  while (at < record.size() && unfilled > 0) {
    while (at < record.size() && (record[at] == u'\r' || record[at] == u'\n')) ++at;
    if (at >= record.size()) break;
    size_t end = record.find_first_of(u"\r\n", at);
    if (end == std::u16string_view::npos) end = record.size();
    std::u16string_view line = record.substr(at, end - at);
    at = end;
    size_t colon = line.find(u':');
    if (colon == std::u16string_view::npos) continue;  // an empty key matches nothing
    std::u16string_view key = line.substr(0, colon);
    size_t i = 0;
    for (const ReplyKey& k : keys) {
      if (key.size() == lengths[i++] && VqWcsNICmp(key.data(), k.key, key.size()) == 0) {
        if (k.target->empty()) {
          k.target->assign(line.substr(colon + 1));
          if (!k.target->empty()) --unfilled;
        }
        break;
      }
    }
  }
}

}  // namespace

bool RunShellCommand(IPowerShellRunner* runner, const std::u16string& command, std::u16string* output) {
  output->clear();
  // A control character in a command can only have come from a name or an
  // identity: the command is refused whole, before the runner sees it.
  if (!runner || HoldsControlCharacter(command)) return false;
  vq::com::ComBstr text(command);
  vq::com::ComBstr reply;
  VARIANT_BOOL ok = VARIANT_FALSE;
  runner->ExecuteCommand(text.Get(), reply.Out(), &ok);
  *output = reply.Text();
  return ok != VARIANT_FALSE;
}

std::vector<std::u16string_view> ReplyRecords(std::u16string_view reply) {
  std::vector<std::u16string_view> records;
  size_t position = 0;
  while (position < reply.size()) {
    size_t end = reply.find(kRecordEnd, position);
    // For a<->b<->c the records are a and b.
    if (end == std::u16string_view::npos) break;
    records.push_back(reply.substr(position, end - position));
    position = end + kRecordEnd.size();
  }
  return records;
}

bool FirstReplyRecord(std::u16string_view reply, std::u16string_view* record) {
  size_t end = reply.find(kRecordEnd);
  if (end == std::u16string_view::npos) return false;
  *record = reply.substr(0, end);
  return true;
}

void ScanRecord(std::u16string_view record, std::initializer_list<ReplyKey> keys) { Scan(record, keys); }

void ScanRecord(std::u16string_view record, const std::vector<ReplyKey>& keys) { Scan(record, keys); }

bool ReplyValueIs(const std::u16string& value, const char16_t* word) { return VqWcsICmp(value.c_str(), word) == 0; }

}  // namespace CDOEXProc
