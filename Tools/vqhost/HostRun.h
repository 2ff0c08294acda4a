// One task of the host stand-in: loads the plug-in from this program's
// folder, drives its operation object through a whole task and reports.
#pragma once

#include <cstdint>
#include <string>

#include "Tools/vqhost/HostOptions.h"

// The readable reason for the kind of an error code.
std::string KindText(uint32_t kind);
// The exit status for a task result: 0, the kind, or 255 for kinds above 254.
int ExitStatusFor(uint32_t code);

// Runs the task; the result code of the task (or of the step that stopped
// it), with what happened written to standard output and the reason of a
// failure to standard error.
uint32_t RunHostTask(const HostOptions& options);
