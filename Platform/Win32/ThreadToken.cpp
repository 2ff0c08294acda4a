/*
 * Keeps impersonation as state of each thread: the current account and a log of changes. Tokens
 * are registered objects that share a constant account, so a thread goes on impersonating after
 * the token's handle is closed. OpenThreadToken wraps the thread's account in a new token, and
 * ImpersonateLoggedOnUser and SetThreadToken put a token's account back into the thread.
 */
#include "Platform/Win32/ThreadToken.h"

#include <atomic>
#include <memory>

#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/KernelObject.h"
#include "Platform/Win32/PathMap.h"

namespace {

// Counts token objects through their constructor and destructor; atomic because threads share it.
std::atomic<int> g_openTokens{0};

struct Account {
  std::u16string name;
};

class CVqToken : public CVqKernelObject {
 public:
  CVqToken(std::shared_ptr<const Account> account, TOKEN_TYPE type) : account_(std::move(account)), type_(type) {
    ++g_openTokens;
  }
  ~CVqToken() override { --g_openTokens; }
  const std::shared_ptr<const Account>& account() const { return account_; }
  TOKEN_TYPE type() const { return type_; }

 private:
  std::shared_ptr<const Account> account_;
  TOKEN_TYPE type_;
};

struct ThreadState {
  std::shared_ptr<const Account> impersonating;  // null: the process's own account
  std::vector<std::string> log;
};

// A new thread starts with no impersonation and an empty log, whatever its creator was doing.
ThreadState& Me() {
  thread_local ThreadState state;
  return state;
}

bool IsCurrentThread(HANDLE thread) { return thread == nullptr || thread == VQ_CURRENT_THREAD; }

// Reached only after the token checks have passed, so failed calls leave no log line.
void Impersonate(const std::shared_ptr<const Account>& account) {
  Me().impersonating = account;
  Me().log.push_back("impersonate " + VqPathToUtf8(account->name));
}

}  // namespace

BOOL OpenThreadToken(HANDLE thread, DWORD access, BOOL openAsSelf, HANDLE* token) {
  (void)access;
  (void)openAsSelf;
  if (token == nullptr || !IsCurrentThread(thread)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *token = nullptr;
  if (!Me().impersonating) {
    SetLastError(ERROR_NO_TOKEN);
    return FALSE;
  }
  *token = VqRegisterHandle(new CVqToken(Me().impersonating, TokenImpersonation));
  return TRUE;
}

BOOL DuplicateTokenEx(HANDLE existing, DWORD access, void* security, SECURITY_IMPERSONATION_LEVEL level,
                      TOKEN_TYPE type, HANDLE* newToken) {
  (void)access;
  (void)security;
  (void)level;
  if (newToken == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *newToken = nullptr;
  // The existing handle was passed by value, so clearing the output first does not lose it when
  // the caller uses one variable for both.
  CVqToken* source = VqLookupHandleAs<CVqToken>(existing);
  if (source == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *newToken = VqRegisterHandle(new CVqToken(source->account(), type));
  return TRUE;
}

BOOL ImpersonateLoggedOnUser(HANDLE token) {
  // Either token type is accepted here, unlike in SetThreadToken.
  CVqToken* t = VqLookupHandleAs<CVqToken>(token);
  if (t == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Impersonate(t->account());
  return TRUE;
}

BOOL SetThreadToken(HANDLE* thread, HANDLE token) {
  if (thread != nullptr && !IsCurrentThread(*thread)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Clearing goes through RevertToSelf and so logs "revert" too.
  if (token == nullptr) return RevertToSelf();
  CVqToken* t = VqLookupHandleAs<CVqToken>(token);
  if (t == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A primary token, such as one from CreateLogonToken, must first be duplicated as
  // TokenImpersonation.
  if (t->type() != TokenImpersonation) {
    SetLastError(ERROR_BAD_TOKEN_TYPE);
    return FALSE;
  }
  Impersonate(t->account());
  return TRUE;
}

// Succeeds and logs even when the thread was not impersonating.
BOOL RevertToSelf() {
  Me().impersonating.reset();
  Me().log.push_back("revert");
  return TRUE;
}

namespace vqtest {

HANDLE CreateLogonToken(const std::u16string& account) {
  auto a = std::make_shared<Account>();
  a->name = account;
  return VqRegisterHandle(new CVqToken(a, TokenPrimary));
}

std::u16string CurrentThreadAccount() { return Me().impersonating ? Me().impersonating->name : std::u16string(); }

std::vector<std::string> ThreadImpersonationLog() { return Me().log; }

void ClearThreadImpersonationLog() { Me().log.clear(); }

int OpenTokenCount() { return g_openTokens.load(); }

}  // namespace vqtest
