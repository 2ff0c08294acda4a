// The 64-bit tool process: started as "<tool> -start -se <ready event>", it
// serves the plug-in's requests over its pipe until it is ended. It also ends
// when the process that started it is gone.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "Platform/Win32/SystemPaths.h"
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

// The tool lies in the "x64" folder below the programs that start it; the lab
// they use by default lies beside them.
void UseTheLabOfTheStarter() {
  const char* chosen = std::getenv("VQ_LAB");
  if (chosen && *chosen) return;
  std::string exe = VqGetExecutablePath();
  std::string::size_type slash = exe.rfind('/');
  if (slash == std::string::npos) return;
  std::string parentLab = exe.substr(0, slash) + "/../lab";
  struct stat info;
  if (::stat(parentLab.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) ::setenv("VQ_LAB", parentLab.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::string event;
  bool start = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-start") == 0)
      start = true;
    else if (std::strcmp(argv[i], "-se") == 0 && i + 1 < argc)
      event = argv[++i];
  }
  if (!start || event.empty()) {
    std::fprintf(stderr, "usage: DUVEredAdaRade64 -start -se <ready event>\n");
    return 1;
  }
  WatchParent();
  UseTheLabOfTheStarter();
  RequestServer server;
  return RunToolServer(VqUtf8ToWide(event), ToolFaults::FromEnvironment(),
                       [&server](const std::string& request) { return server.Serve(request); });
}
