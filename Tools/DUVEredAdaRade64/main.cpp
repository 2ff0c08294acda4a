// The 64-bit tool process: started as "<tool> -start -se <ready event>", it
// serves the plug-in's requests over its pipe until it is ended. It also ends
// when the process that started it is gone.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "Platform/Win32/WideText.h"
#include "Tools/DUVEredAdaRade64/RequestServer.h"
#include "Tools/DUVEredAdaRade64/ToolServer.h"

namespace {

void WatchParent() {
  pid_t parent = ::getppid();
  std::thread([parent] {
    for (;;) {
      if (::getppid() != parent) ::_exit(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  std::string event;
  bool start = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-start") == 0) start = true;
    else if (std::strcmp(argv[i], "-se") == 0 && i + 1 < argc) event = argv[++i];
  }
  if (!start || event.empty()) {
    std::fprintf(stderr, "usage: DUVEredAdaRade64 -start -se <ready event>\n");
    return 1;
  }
  WatchParent();
  RequestServer server;
  return RunToolServer(VqUtf8ToWide(event), ToolFaults::FromEnvironment(),
                       [&server](const std::string& request) { return server.Serve(request); });
}
