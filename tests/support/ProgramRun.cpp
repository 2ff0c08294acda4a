/*
 * Runs a shell command, reads its standard output to the end and then takes its exit code, or -1
 * if it did not exit normally.
 */
#include "tests/support/ProgramRun.h"

#include <sys/wait.h>

#include <cstdio>

ProgramRun RunProgram(const std::string& command) {
  ProgramRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}
