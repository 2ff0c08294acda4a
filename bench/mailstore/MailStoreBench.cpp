// Figures of the mail layer over the mail store:
//   save    seconds to save one message of N recipients as a .msg file in
//           memory (the backup's way), for N in 1,000 ... 100,000
// Usage: bench_mailstore [save] [--max N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ExchangeBackup/MailAccess/IMapiBuffer.h"
#include "ExchangeBackup/MailAccess/MapiBufferImpl.h"
#include "ExchangeBackup/MailAccess/MapiMsgFunction.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Mapi/MemoryMessage.h"

namespace {

using vq::com::ComPtr;
using vq::mapi::MemoryMessage;
using vq::mapi::PropertyBag;

void SetText(PropertyBag& bag, ULONG tag, const std::u16string& text) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.lpszW = const_cast<char16_t*>(text.c_str());
  bag.Set(v);
}

void SetLong(PropertyBag& bag, ULONG tag, ULONG value) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.l = static_cast<LONG>(value);
  bag.Set(v);
}

ComPtr<MemoryMessage> MessageWithRecipients(int count) {
  auto message = ComPtr<MemoryMessage>::Adopt(new MemoryMessage());
  SetText(message->Props(), PR_MESSAGE_CLASS_W, u"IPM.Note");
  SetText(message->Props(), PR_SUBJECT_W, u"To everybody");
  for (int i = 0; i < count; ++i) {
    PropertyBag row;
    std::string n = std::to_string(i);
    std::u16string name(n.begin(), n.end());
    SetText(row, PR_DISPLAY_NAME_W, u"Person " + name);
    SetText(row, PR_EMAIL_ADDRESS_W, u"person" + name + u"@example.com");
    SetText(row, PR_ADDRTYPE_W, u"SMTP");
    SetLong(row, PR_RECIPIENT_TYPE, i % 3 == 0 ? MAPI_CC : MAPI_TO);
    message->AddRecipient(row);
  }
  return message;
}

int Save(int maxRecipients) {
  std::printf("%-12s %-10s %-12s\n", "recipients", "seconds", "msg bytes");
  const int counts[] = {1000, 4000, 16000, 32000, 100000};
  for (int count : counts) {
    if (count > maxRecipients) break;
    ComPtr<MemoryMessage> message = MessageWithRecipients(count);
    IMapiBuffer buffer;
    const auto start = std::chrono::steady_clock::now();
    const int result = MapiFunction::SaveIMessage2ILockBytes(message.Get(), &buffer.Impl()->ByteArray());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    STATSTG stat{};
    if (result != 0 || FAILED(buffer.Impl()->ByteArray()->Stat(&stat, STATFLAG_NONAME))) {
      std::printf("%-12d save failed (%d)\n", count, result);
      return 1;
    }
    std::printf("%-12d %-10.3f %-12llu\n", count, seconds, static_cast<unsigned long long>(stat.cbSize.QuadPart));
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int maxRecipients = 100000;
  bool save = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--max") == 0 && i + 1 < argc) {
      maxRecipients = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--help") == 0) {
      std::printf("bench_mailstore [save] [--max N]\n");
      return 0;
    } else if (std::strcmp(argv[i], "save") == 0) {
      save = true;
    }
  }
  return save ? Save(maxRecipients) : 0;
}
