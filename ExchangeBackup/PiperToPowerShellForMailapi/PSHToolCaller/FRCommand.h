// One step of work that a CFRThread runs in a loop.
#pragma once

#include "Platform/Win32/WinTypes.h"

class IFRCommand {
 public:
  // One step; its result is the thread's exit code when the loop ends.
  virtual DWORD Run() = 0;
  // Called once per thread before and after its loop.
  virtual void OnThreadStart() {}
  virtual void OnThreadEnd() {}
  virtual ~IFRCommand() = default;
};
