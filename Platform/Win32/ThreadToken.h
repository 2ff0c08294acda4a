// Access tokens and thread impersonation.
//
// A token names an account. A thread runs as the process's own account until
// it impersonates a token (ImpersonateLoggedOnUser, SetThreadToken) and again
// after RevertToSelf. Each thread keeps a record of what it did, so a test can
// see that an impersonation was reverted.
#pragma once

#include <string>
#include <vector>

#include "Platform/Win32/WinTypes.h"

#define TOKEN_DUPLICATE 0x0002u
#define TOKEN_IMPERSONATE 0x0004u
#define TOKEN_QUERY 0x0008u
#define READ_CONTROL 0x00020000u
#define MAXIMUM_ALLOWED 0x02000000u
#ifndef ERROR_NO_TOKEN
#define ERROR_NO_TOKEN 1008u
#endif
#ifndef ERROR_BAD_TOKEN_TYPE
#define ERROR_BAD_TOKEN_TYPE 1349u
#endif

enum SECURITY_IMPERSONATION_LEVEL {
  SecurityAnonymous = 0,
  SecurityIdentification = 1,
  SecurityImpersonation = 2,
  SecurityDelegation = 3
};

enum TOKEN_TYPE { TokenPrimary = 1, TokenImpersonation = 2 };

// The pseudo handle of the calling thread.
#define VQ_CURRENT_THREAD ((HANDLE)(intptr_t)-2)

// The calling thread's impersonation token (a new handle); FALSE with
// ERROR_NO_TOKEN when the thread runs as the process. Only VQ_CURRENT_THREAD
// (or null) is accepted as the thread.
BOOL OpenThreadToken(HANDLE thread, DWORD access, BOOL openAsSelf, HANDLE* token);
// A new token handle for the same account.
BOOL DuplicateTokenEx(HANDLE existing, DWORD access, void* security, SECURITY_IMPERSONATION_LEVEL level,
                      TOKEN_TYPE type, HANDLE* newToken);
// The calling thread impersonates the token's account.
BOOL ImpersonateLoggedOnUser(HANDLE token);
// Sets (token) or clears (null) the calling thread's impersonation.
BOOL SetThreadToken(HANDLE* thread, HANDLE token);
// The calling thread runs as the process again.
BOOL RevertToSelf();

namespace vqtest {

// A logon token of an account, as the host would pass one (close with CloseHandle).
HANDLE CreateLogonToken(const std::u16string& account);
// The account the calling thread runs as now: empty for the process's own.
std::u16string CurrentThreadAccount();
// What the calling thread did: "impersonate <account>" and "revert" lines in order.
std::vector<std::string> ThreadImpersonationLog();
void ClearThreadImpersonationLog();
// Token handles now open in the process.
int OpenTokenCount();

}  // namespace vqtest
