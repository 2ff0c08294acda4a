// Helpers of the task-run tests (beside the log capture of tests/support):
// the journals of the Dravix and Korrel
// stand-ins, a host callback that records step texts and folders, volume
// files written as the image engine lays them out, and a scratch folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ExchangeBackup/VQCallbacks.h"
#include "Platform/Siblings/StandInControl.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFolder.h"

// The control object of a sibling stand-in ("Dravix", "Korrel"), loaded
// from the binary folder; null when it cannot be had.
IStandInControl* StandInControl(const char* module);
// The module's journal as lines.
std::vector<std::string> JournalLines(IStandInControl* control);
// Only the journal lines whose operation is one of the given names.
std::vector<std::string> JournalOps(IStandInControl* control);

// A host callback that records what reaches the host.
struct HostRecorder {
  std::vector<std::u16string> steps;    // message 14
  std::vector<std::u16string> folders;  // message 27
  std::vector<uint32_t> otherIds;
  uint32_t answer = 0;  // word written at reply offset 28
  // The step texts in UTF-8.
  std::vector<std::string> StepLines() const;
  static DWORD Callback(const void* request, DWORD requestSize, void* reply, DWORD replySize, void* context);
};

// Writes a volume file as the image engine lays one out: a sealed header,
// a body of `bodyBytes` bytes, and, when finished, the header again as the
// trailer. Returns the file's path.
std::string WriteVolumeFile(const std::string& folder, const std::string& name, const uint8_t taskId[16],
                            uint32_t volumeNumber, uint32_t backupIndex, uint32_t modeFlags, bool finished,
                            size_t bodyBytes = 4096);

// Writes a real one-volume full image of the task through the image object:
// one node with a small record stream, named <name> in the folder. Returns the
// image object's result.
uint32_t WriteSmallImage(const std::string& folder, const std::string& name, const uint8_t taskId[16]);

std::string Utf8(const std::u16string& text);
