/*
 * Looks a variable up among the current lab's local host variables, without regard to case, and
 * asks the process's own environment only when there is no lab or it lacks the name.
 */
#include "Platform/Admin/MachineEnvironment.h"

#include "Platform/Lab/CurrentLab.h"
#include "Platform/Lab/LabText.h"
#include "Platform/Win32/Environment.h"
#include "Platform/Win32/LastError.h"
#include "Platform/Win32/WideText.h"

DWORD VqGetMachineEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::shared_ptr<vq::lab::Lab> lab = vq::lab::CurrentLab::Get();
  if (lab) {
    for (const vq::lab::EnvironmentVariable& variable : lab->localHost().environment) {
      if (!vq::lab::EqualsNoCase(variable.name, VqWideView(name))) continue;
      SetLastError(ERROR_SUCCESS);
      // The terminator must fit as well: a 5-character value needs size 6, and size 5 returns 6
      // with nothing copied.
      if (!buffer || size <= variable.value.size()) return static_cast<DWORD>(variable.value.size() + 1);
      VqWcsCopy(buffer, size, variable.value.c_str());
      return static_cast<DWORD>(variable.value.size());
    }
  }
  SetLastError(ERROR_SUCCESS);
  return GetEnvironmentVariableW(name, buffer, size);
}
