// Figures of the mail layer over the mail store:
//   save    seconds to save one message of N recipients as a .msg file in
//           memory (the backup's way), for N in 1,000 ... 100,000
//   walk    memory of a backup's walk through a mailbox of one folder of
//           --messages messages, and one of --folders folders of one
//           message each (a lab written by the benchmark): the process's
//           heap in use after the lab is loaded and at the walk's peak, the
//           walk's own share per message and per folder, and the peak
//           resident memory of the process
// Usage: bench_mailstore [save|walk] [--max N] [--messages N] [--folders N]
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ExchangeBackup/MailAccess/IMapiBuffer.h"
#include "ExchangeBackup/MailAccess/MapiBufferImpl.h"
#include "ExchangeBackup/MailAccess/MapiExchange.h"
#include "ExchangeBackup/MailAccess/MapiMailBox.h"
#include "ExchangeBackup/MailAccess/MapiMailFolder.h"
#include "ExchangeBackup/MailAccess/MapiMailMessage.h"
#include "ExchangeBackup/MailAccess/MapiMsgFunction.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Lab/CurrentLab.h"
#include "Platform/Lab/Lab.h"
#include "Platform/Mapi/MapiSystem.h"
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

// Resident and peak memory of the process in KiB (/proc/self/status).
long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
  return -1;
}

// Bytes of the heap in use, outside the large blocks the allocator maps on
// their own (the reused 100 MiB .msg block).
long HeapKiB() { return static_cast<long>(mallinfo2().uordblks / 1024); }

void Put(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string Message(int i) {
  char date[64];
  std::snprintf(date, sizeof date, "Mon, 02 Mar 2009 %02d:%02d:%02d +0000", 8 + (i / 3600) % 12, (i / 60) % 60, i % 60);
  std::string n = std::to_string(i);
  return "From: Sender " + n + " <sender" + n + "@test.local>\r\nTo: Box One <box1@test.local>, Carl Carter " +
         "<carl@test.local>, Dora Doe <dora@test.local>\r\nCc: Eve Evans <eve@test.local>\r\nSubject: Message " + n +
         " about the quarterly figures\r\nDate: " + date + "\r\nMessage-ID: <" + n +
         "@test.local>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody of message " + n + "\r\n";
}

// The lab: mailbox "box1" with one folder of messages, mailbox "many"
// with that many folders of one message each.
void WriteLab(const std::filesystem::path& root, int messages, int folders) {
  Put(root / "lab.json", R"json({
  "format": 1,
  "organisation": {"name": "Bench Organization", "domain": "test.local"},
  "localServer": "EX2010",
  "servers": [{
    "name": "EX2010", "version": "Version 14.3 (Build 123.4)",
    "databases": [{"kind": "mailbox", "name": "DB01", "mailboxes": [
      {"alias": "box1", "displayName": "box1"},
      {"alias": "many", "displayName": "many"}
    ]}]
  }]
})json");
  char name[64];
  for (int i = 0; i < messages; ++i) {
    std::snprintf(name, sizeof name, "mail/box1/Inbox/%06d.eml", i);
    Put(root / name, Message(i));
  }
  for (int i = 0; i < folders; ++i) {
    std::snprintf(name, sizeof name, "mail/many/Folder %05d/0001.eml", i);
    Put(root / name, Message(i));
  }
}

// What the backup's walk does with a folder: its record, then each
// message's record and content, then the sub-folders.
void WalkFolder(MapiMailFolder* folder, std::vector<uint8_t>& record, std::vector<uint8_t>& chunk, long* peak) {
  uint32_t size = static_cast<uint32_t>(record.size());
  void* into = record.data();
  folder->SaveData(&into, &size);
  for (int i = 0; i < folder->GetMailMessageCount(); ++i) {
    MapiMailMessage* message = nullptr;
    if (folder->GetMailMessage(i, &message) != 0 || message == nullptr) continue;
    size = static_cast<uint32_t>(record.size());
    into = record.data();
    message->SaveData(&into, &size);
    IMapiBuffer* content = nullptr;
    if (message->SaveMessage(&content) == 0 && content != nullptr) {
      uint64_t total = 0;
      content->GetSize(&total);
      for (uint64_t at = 0; at < total;) {
        uint32_t got = 0;
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(chunk.size(), total - at));
        if (content->ReadAt(at, chunk.data(), want, &got) != 0 || got == 0) break;
        at += got;
      }
    }
    if (content != nullptr) content->ReleaseRef();
    if (i % 1000 == 0) *peak = std::max(*peak, HeapKiB());
  }
  for (int i = 0; i < folder->GetSubFolderCount(); ++i) {
    MapiMailFolder* sub = nullptr;
    if (folder->GetSubFolderItem(i, &sub) == 0 && sub != nullptr) WalkFolder(sub, record, chunk, peak);
  }
}

int Walk(int messages, int folders) {
  {
    // The reused 100 MiB .msg block is made first, so that it is mapped on
    // its own and not taken from heap the lab's load has given back.
    ComPtr<MemoryMessage> first = MessageWithRecipients(1);
    IMapiBuffer buffer;
    MapiFunction::SaveIMessage2ILockBytes(first.Get(), &buffer.Impl()->ByteArray());
  }
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("vqmailbench." + std::to_string(::getpid()));
  WriteLab(root / "lab", messages, folders);
  vq::lab::Lab::Options options;
  options.statePath = (root / "state").string();
  std::unique_ptr<vq::lab::Lab> loaded;
  vq::lab::LabStatus status = vq::lab::Lab::Load((root / "lab").string(), options, &loaded);
  if (!status.ok()) {
    std::fprintf(stderr, "lab: %s\n", status.ToString().c_str());
    return 1;
  }
  vq::lab::CurrentLab::Set(std::shared_ptr<vq::lab::Lab>(std::move(loaded)));
  vq::mapi::SetUserNameForTest("backupadmin");
  std::printf("%-8s %-7s %-14s %-15s %-15s %-13s %-s\n", "mailbox", "items", "heap: lab MiB", "walk peak MiB",
              "walk share MiB", "KiB per item", "peak resident MiB");
  struct Box {
    const char16_t* name;
    int items;
  } boxes[] = {{u"box1", messages}, {u"many", folders}};
  std::vector<uint8_t> record(64 * 1024);
  std::vector<uint8_t> chunk(1024 * 1024);
  int result = 0;
  for (const Box& box : boxes) {
    // Each mailbox in a child of its own, so that the memory one gave back
    // does not hide what the next one takes.
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0) return 1;
    if (child > 0) {
      int ended = 0;
      ::waitpid(child, &ended, 0);
      if (!WIFEXITED(ended) || WEXITSTATUS(ended) != 0) result = 1;
      continue;
    }
    const long before = HeapKiB();
    long peak = before;
    MapiExchange holder;
    MapiMailBox* mailbox = nullptr;
    if (!holder.Create() || holder.InitializeJust1MailBox(box.name, u"EX2010") != 0 ||
        holder.GetMailBox(box.name, &mailbox) != 0 || mailbox == nullptr) {
      std::fprintf(stderr, "mailbox %s cannot be opened\n", box.name == std::u16string(u"box1") ? "box1" : "many");
      ::_exit(1);
    }
    for (int i = 0; i < mailbox->GetFolderCount(); ++i) {
      MapiMailFolder* folder = nullptr;
      if (mailbox->GetFolderItem(i, &folder) == 0 && folder != nullptr) WalkFolder(folder, record, chunk, &peak);
      if (i % 500 == 0) peak = std::max(peak, HeapKiB());
    }
    peak = std::max(peak, HeapKiB());
    const long resident = StatusKiB("VmHWM:");
    holder.UnInitialize();
    holder.Release();
    const double share = (peak - before) / 1024.0;
    std::printf("%-8s %-7d %-14.1f %-15.1f %-15.1f %-13.2f %.1f\n",
                box.name == std::u16string(u"box1") ? "box1" : "many", box.items, before / 1024.0, peak / 1024.0, share,
                box.items > 0 ? (peak - before) * 1.0 / box.items : 0.0, resident / 1024.0);
    std::fflush(stdout);
    ::_exit(0);
  }
  vq::lab::CurrentLab::Set(nullptr);
  std::error_code error;
  std::filesystem::remove_all(root, error);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  int maxRecipients = 100000;
  int messages = 50000;
  int folders = 10000;
  std::string mode = "save";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--max") == 0 && i + 1 < argc) {
      maxRecipients = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--messages") == 0 && i + 1 < argc) {
      messages = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--folders") == 0 && i + 1 < argc) {
      folders = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "save") == 0 || std::strcmp(argv[i], "walk") == 0) {
      mode = argv[i];
    } else {
      std::printf(
          "bench_mailstore [save|walk] [--max RECIPIENTS] [--messages N] [--folders N]\n"
          "  save  seconds to save one message of 1,000 ... RECIPIENTS recipients (default 100000)\n"
          "  walk  memory of a walk through one folder of N messages (default 50000) and\n"
          "        through N folders of one message each (default 10000)\n");
      return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
    }
  }
  return mode == "walk" ? Walk(messages, folders) : Save(maxRecipients);
}
