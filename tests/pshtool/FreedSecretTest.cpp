// The administrator password is never left in memory this process frees on
// its way to the tool: every block given back through operator delete is
// searched for it while a request is built, sent and answered.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/AffairRequestor.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/PowerShellPipeClient.h"
#include "tests/pshtool/PipeTestFolder.h"

namespace {

const char kSecret[] = "Pw-7c3q-Zeta!";
const char16_t kWideSecret[] = u"Pw-7c3q-Zeta!";

std::atomic<bool> g_watching{false};
std::atomic<int> g_leaks{0};

bool Holds(const void* block, size_t size, const void* pattern, size_t length) {
  return size >= length && ::memmem(block, size, pattern, length) != nullptr;
}

void Inspect(void* block) {
  if (block == nullptr || !g_watching.load()) return;
  const size_t size = ::malloc_usable_size(block);
  if (Holds(block, size, kSecret, sizeof(kSecret) - 1) ||
      Holds(block, size, kWideSecret, sizeof(kWideSecret) - sizeof(char16_t))) {
    ++g_leaks;
  }
}

}  // namespace

// The blocks are the allocator's own (see operator new below); gcc cannot tell.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wunknown-warning-option"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// The allocation side is replaced too, so that every block is the
// allocator's own and its usable size is known.
void* operator new(size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void* operator new[](size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void* block, const std::nothrow_t&) noexcept {
  Inspect(block);
  std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  Inspect(block);
  std::free(block);
}
void operator delete(void* block) noexcept {
  Inspect(block);
  std::free(block);
}
void operator delete(void* block, size_t) noexcept {
  Inspect(block);
  std::free(block);
}
void operator delete[](void* block) noexcept {
  Inspect(block);
  std::free(block);
}
void operator delete[](void* block, size_t) noexcept {
  Inspect(block);
  std::free(block);
}

#pragma GCC diagnostic pop

namespace {

TEST(FreedSecretTest, PasswordIsWipedFromEveryBufferItPassesThrough) {
  PipeTestFolder folder;
  ::setenv("VQ_PSHTOOL_FAULT", "short", 1);  // an answer that does not repeat the request
  CPowerShellPipeClient client;
  client.SetStartFlags(3, 1);
  client.SetTimeouts(10000, 3000, 1);
  ASSERT_EQ(0u, client.Initialize());
  g_leaks = 0;
  g_watching = true;
  for (int round = 0; round < 3; ++round) {
    AffairRequestor::Connect2Exchage request(u"EX2010", u"admin", kWideSecret, false, false, true);
    ASSERT_NE(nullptr, std::strstr(request.RequestText().c_str(), kSecret));
    ReplyBlock* reply = nullptr;
    EXPECT_EQ(0u, client.ExecuteCommand(request.RequestText().data(), static_cast<DWORD>(request.RequestText().size()),
                                        &reply));
    ReleaseReplyBlock(reply);
  }
  g_watching = false;
  EXPECT_EQ(0, g_leaks.load());
  client.Stop();
}

// The text is printed as the XML printer would print the password itself.
TEST(FreedSecretTest, PasswordIsEscapedAsTheRestOfTheRequest) {
  AffairRequestor::Connect2Exchage request(u"EX1", u"adm", u"a&b<c>d\"e'f\x01g\u00e9", true, false, true);
  EXPECT_EQ(
      "<CommandRequest CmdIndex=\"1\" ServerName=\"EX1\" AdminName=\"adm\" "
      "AdminPWD=\"a&amp;b&lt;c&gt;d&quot;e&apos;f&#x01;g\xc3\xa9\" GetOrg=\"1\" GetExtendData=\"0\" "
      "GetMailbox=\"1\" />",
      request.RequestText().substr(request.RequestText().find("<CommandRequest")));
}

}  // namespace
