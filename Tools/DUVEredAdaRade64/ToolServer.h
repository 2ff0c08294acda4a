// The tool's pipe server: serves one client connection at a time, answering
// each command request with one reply message.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Tools/DUVEredAdaRade64/ToolFaults.h"

// Turns a request text into the reply's payload.
typedef std::function<std::vector<uint8_t>(const std::string& request)> RequestHandler;

// Binds the pipe, sets the ready event, then serves until the process ends.
// Returns a process exit status when it cannot start.
int RunToolServer(const std::u16string& readyEvent, ToolFaults faults, const RequestHandler& handler);
