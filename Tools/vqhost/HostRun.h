// One task of the host stand-in: loads the plug-in from this program's
// folder, drives its operation object through a whole task and reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Tools/vqhost/HostOptions.h"

// The readable reason for the kind of an error code.
std::string KindText(uint32_t kind);
// The closing line of a task that ran to its end (success, or completed
// with failedItems failed items); empty for a task that failed. Without
// newImage the task completed with failed items and nothing else changed
// since the base image, so no image was written.
std::string CompletionText(uint32_t code, size_t failedItems, bool newImage = true);
// The exit status for a task result: 0; 3 for a task that completed with
// failed items; else the kind, or 255 for kinds above 254.
int ExitStatusFor(uint32_t code);
constexpr int kExitCompletedWithFailures = 3;
// The exit status for a bad command line, an option the host refuses
// before the task starts, or a missing password.
constexpr int kExitBadCommandLine = 9;

// Runs the task; the result code of the task (or of the step that stopped
// it), with what happened written to standard output and the reason of a
// failure to standard error.
uint32_t RunHostTask(const HostOptions& options);
