// vqhost: the stand-in for the backup service that hosts the plug-in.
#include <iostream>
#include <string>

#include "Tools/vqhost/HostOptions.h"
#include "Tools/vqhost/HostRun.h"

int main(int argc, char** argv) {
  HostOptions options;
  std::string error;
  if (!ParseHostOptions(argc, argv, &options, &error)) {
    std::cerr << "vqhost: " << error << std::endl;
    return 9;
  }
  if (options.help) {
    std::cout << HostUsage();
    return 0;
  }
  return ExitStatusFor(RunHostTask(options));
}
