// The server-tree records and the runner's replies: the first byte chooses
// the reader, the rest is its UTF-16 text (an odd last byte is dropped, as
// the buffer forms do).
#include <cstdint>
#include <string>
#include <vector>

#include "ExchangeBackup/ExchangeAdmin/CCDOExManager.h"
#include "ExchangeBackup/ExchangeAdmin/CDOExData.h"
#include "ExchangeBackup/ExchangeAdmin/CDOExPropertySet.h"
#include "ExchangeBackup/ExchangeAdmin/RunnerReply.h"
#include "Platform/Admin/ShellCommandLine.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vqfuzz::FuzzInput in(data, size);
  const uint8_t which = in.Byte();
  std::vector<uint8_t> bytes = in.Rest();
  std::u16string text(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  const unsigned int byteLength = static_cast<unsigned int>(text.size() * 2);
  switch (which % 8) {
    case 0: {
      CDOEXData::CDOExBasicData record;
      record.LoadFromBuffer(text.data(), byteLength);
      break;
    }
    case 1: {
      CDOEXData::CDOExBasicStoreDBData record;
      record.LoadFromBuffer(text.data(), byteLength);
      break;
    }
    case 2: {
      CDOEXData::CDOPersonBaseData record;
      record.LoadFromBuffer(text.data(), byteLength);
      break;
    }
    case 3: {
      CDOEXData::CDOExMDBData set;
      if (set.LoadFromBuffer(text.data(), byteLength)) {
        WCHAR* saved = nullptr;
        unsigned int length = 0;
        set.SaveToBuffer(&saved, &length);
        delete[] saved;
      }
      break;
    }
    case 4: {
      CDOEXData::CDOExSGData set;
      set.LoadFromBuffer(text.data(), byteLength);
      break;
    }
    case 5: {
      CDOEXProc::CCDOExManager manager(false, false);
      CDOEXData::WideStream stream(text);
      try {
        manager.ReadFrom(stream);
      } catch (const std::exception&) {}
      break;
    }
    case 6: {
      std::u16string name, value;
      for (std::u16string_view record : CDOEXProc::ReplyRecords(text)) {
        CDOEXProc::ScanRecord(record, {{u"Name", &name}, {u"Mounted", &value}});
      }
      break;
    }
    default: {
      std::vector<vq::admin::ShellCommand> pipeline;
      std::u16string error;
      vq::admin::ParseShellLine(text, &pipeline, &error);
      break;
    }
  }
  return 0;
}
