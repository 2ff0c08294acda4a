// Runs a program of the binary folder (a shell command line) and collects
// what it wrote to its standard output and, with the command's own
// redirection, its standard error.
#pragma once

#include <string>

struct ProgramRun {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string output;
};

ProgramRun RunProgram(const std::string& command);
