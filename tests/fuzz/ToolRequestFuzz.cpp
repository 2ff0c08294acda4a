// The tool's reading of a request over any text, served against the bundled
// lab by a request server that has connected to its Exchange 2010 server
// (the lab's changes go to a state folder of this run).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/AffairRequestor.h"
#include "Platform/Com/ComRuntime.h"
#include "Tools/DUVEredAdaRade64/RequestServer.h"

namespace {

RequestServer* g_server = nullptr;
char g_state[] = "/tmp/vqfuzz-tool-state-XXXXXX";

void RemoveState() {
  std::error_code ec;
  std::filesystem::remove_all(g_state, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (mkdtemp(g_state) == nullptr) std::abort();
  std::atexit(RemoveState);
  ::setenv("VQ_LAB", VQ_SOURCE_DIR "/lab", 1);
  ::setenv("VQ_LAB_STATE", g_state, 1);
  ::setenv("VQ_LAB_SERVER", "EX2010", 1);
  CoInitialize(nullptr);
  g_server = new RequestServer();
  AffairRequestor::Connect2Exchage connect(u"EX2010", u"", u"", true, true, true);
  if (g_server->Serve(connect.RequestText()).empty()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)g_server->Serve(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
