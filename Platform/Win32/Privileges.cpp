#include "Platform/Win32/Privileges.h"

#include <mutex>

#include "Platform/Win32/LastError.h"

namespace {

const char16_t* const kHeldPrivileges[] = {u"SeBackupPrivilege", u"SeRestorePrivilege", u"SeSecurityPrivilege"};
const DWORD kPrivilegeCount = sizeof(kHeldPrivileges) / sizeof(kHeldPrivileges[0]);

struct TokenState {
  std::mutex mutex;
  bool enabled[kPrivilegeCount] = {};
  vq::priv::Failure failure = vq::priv::Failure::kNone;
  std::vector<vq::priv::Adjustment> adjustments;
  int openTokens = 0;
};

TokenState& State() {
  static TokenState state;
  return state;
}

// Token handles point at this object.
char g_tokenObject;
// The second privilege, for example, gets the LUID low part 0x5101.
const LONG kLuidBase = 0x5100;

HANDLE ProcessPseudoHandle() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

}  // namespace

HANDLE GetCurrentProcess() { return ProcessPseudoHandle(); }

BOOL OpenProcessToken(HANDLE process, DWORD, HANDLE* token) {
  TokenState& s = State();
  std::lock_guard<std::mutex> guard(s.mutex);
  if (token == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (process != ProcessPseudoHandle()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (s.failure == vq::priv::Failure::kOpenToken) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  *token = &g_tokenObject;
  s.openTokens++;
  return TRUE;
}

BOOL CloseTokenHandle(HANDLE token) {
  TokenState& s = State();
  std::lock_guard<std::mutex> guard(s.mutex);
  // Every open hands out the same address, so only the count tells whether a token is still open.
  if (token != &g_tokenObject || s.openTokens == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  s.openTokens--;
  return TRUE;
}

BOOL LookupPrivilegeValueW(LPCWSTR, LPCWSTR name, LUID* luid) {
  TokenState& s = State();
  std::lock_guard<std::mutex> guard(s.mutex);
  if (name == nullptr || luid == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (s.failure == vq::priv::Failure::kLookup) {
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
  }
  for (DWORD i = 0; i < kPrivilegeCount; ++i) {
    // Names must match exactly, including case.
    if (std::u16string(kHeldPrivileges[i]) == name) {
      luid->LowPart = static_cast<DWORD>(kLuidBase) + i;
      luid->HighPart = 0;
      return TRUE;
    }
  }
  SetLastError(ERROR_NO_SUCH_PRIVILEGE);
  return FALSE;
}

BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, TOKEN_PRIVILEGES* newState, DWORD, TOKEN_PRIVILEGES*,
                           DWORD* returnLength) {
  TokenState& s = State();
  std::lock_guard<std::mutex> guard(s.mutex);
  if (token != &g_tokenObject || s.openTokens == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (s.failure == vq::priv::Failure::kAdjust) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (returnLength != nullptr) *returnLength = 0;
  // Switching everything off ignores newState and adds nothing to the adjustment record.
  if (disableAll) {
    for (bool& e : s.enabled) e = false;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  if (newState == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Starting from false makes the loop skip its entry, so kNotAssigned shows as a successful call
  // with ERROR_NOT_ALL_ASSIGNED and no flag changed.
  bool allAssigned = s.failure != vq::priv::Failure::kNotAssigned;
  // TOKEN_PRIVILEGES declares room for one entry, so no more than one is read, whatever count the
  // caller gives.
  for (DWORD i = 0; i < newState->PrivilegeCount && i < 1; ++i) {
    const LUID& luid = newState->Privileges[i].Luid;
    // The subtraction is unsigned: a low part below the base wraps to a huge index, which the
    // range test below rejects.
    DWORD index = luid.LowPart - static_cast<DWORD>(kLuidBase);
    if (luid.HighPart != 0 || index >= kPrivilegeCount) {
      allAssigned = false;
      continue;
    }
    if (!allAssigned) continue;
    bool enable = (newState->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
    s.enabled[index] = enable;
    s.adjustments.push_back({kHeldPrivileges[index], enable});
  }
  // Set on success too, because the return value alone does not tell a full assignment from a
  // missing one.
  SetLastError(allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
  return TRUE;
}

namespace vq {
namespace priv {

// The count of open tokens is kept, so tokens opened before the reset can still be closed.
void ResetPrivileges() {
  TokenState& s = State();
  std::lock_guard<std::mutex> guard(s.mutex);
  for (bool& e : s.enabled) e = false;
  s.failure = Failure::kNone;
  s.adjustments.clear();
}

void SetPrivilegeFailure(Failure failure) {
  TokenState& s = State();
  std::lock_guard<std::mutex> guard(s.mutex);
  s.failure = failure;
}

bool IsPrivilegeEnabled(const std::u16string& name) {
  TokenState& s = State();
  std::lock_guard<std::mutex> guard(s.mutex);
  for (DWORD i = 0; i < kPrivilegeCount; ++i)
    if (name == kHeldPrivileges[i]) return s.enabled[i];
  return false;
}

std::vector<Adjustment> GetAdjustments() {
  TokenState& s = State();
  std::lock_guard<std::mutex> guard(s.mutex);
  return s.adjustments;
}

int OpenTokenCount() {
  TokenState& s = State();
  std::lock_guard<std::mutex> guard(s.mutex);
  return s.openTokens;
}

}  // namespace priv
}  // namespace vq
