// The PowerShell runner stand-in: a COM server of class
// CLSID_PowerShellRunner that runs each command through the lab's shell
// (LabShell) and answers as the runner does. Ready and its version mode come
// from the lab's host ("runner" in lab.json) and its local server's version.
//
// Test interface (ShellRunnerControl): every command is kept in a
// transcript; a command can be made to fail, to answer without "<->", or to
// answer with its keys in reverse order; the runner can be made absent or not
// ready with a given last result; long answers come in pages of a set number
// of records.
#pragma once

#include <string>
#include <vector>

#include "Platform/Com/ComTypes.h"

namespace vq::admin {

class ShellRunnerControl {
 public:
  // Commands run since the last Reset, in order (paged ones too).
  static std::vector<std::u16string> Transcript();
  // Answer "ok false" to the next `times` commands (-1: all) whose text
  // contains `part` (compared without regard to case).
  static void FailCommand(const std::u16string& part, int times = -1);
  // Leave out every "<->" in the answers of commands containing `part`.
  static void OmitRecordEnd(const std::u16string& part);
  // Write the keys of each record in reverse order.
  static void ReorderKeys(bool reverse);
  // Put blanks around the ':' of every line (as a table printer would).
  static void PadColons(bool pad);
  // Records per page of a paged answer (at least 1; default 50).
  static void SetPageSize(int records);
  // Make a page read fail (after `pages` pages were handed out).
  static void FailPageAfter(int pages);
  // Override the lab: -1 keep, 0 false, 1 true.
  static void SetAvailable(int available);
  static void SetReady(int ready, HRESULT lastResult = 0);
  // Forget transcript and faults.
  static void Reset();
};

// Registers the runner class with the COM runtime.
void RegisterShellRunner();

}  // namespace vq::admin
