// Network share connections over a share table.
//
// The share table stands for the file servers that UNC paths reach: each
// entry maps a share root "\\server\share" (compared without regard to case)
// to a local folder and names the account that may connect to it. A share
// with an account can only be opened while a connection made with that
// account and its password is in place; a share without one is open to all.
// The open handle keeps working after the connection is cancelled.
//
// The table is read once from the file named by VQ_SHARE_TABLE, one share a
// line (UTF-8), fields separated by '|':
//   \\server\share|/local/folder|account|sha256 of the password's UTF-16LE bytes, hex
// The last two fields are empty for an open share; '#' starts a comment line.
// Passwords are never kept: only their digests are compared.
#pragma once

#include <string>

#include "Platform/Win32/WinTypes.h"

#define RESOURCETYPE_ANY 0u
#define RESOURCETYPE_DISK 1u
#define CONNECT_UPDATE_PROFILE 0x1u
#define NO_ERROR 0u
#ifndef ERROR_BAD_PROVIDER
#define ERROR_BAD_PROVIDER 1204u
#endif

struct NETRESOURCEW {
  DWORD dwScope;
  DWORD dwType;
  DWORD dwDisplayType;
  DWORD dwUsage;
  LPWSTR lpLocalName;
  LPWSTR lpRemoteName;
  LPWSTR lpComment;
  LPWSTR lpProvider;
};

// Connects a share: NO_ERROR; ERROR_INVALID_PARAMETER for a missing resource or
// remote name; ERROR_BAD_PROVIDER for a provider other than "Microsoft Windows
// Network"; ERROR_BAD_NET_NAME for a share not in the table; ERROR_LOGON_FAILURE
// for a wrong account or password; ERROR_SESSION_CREDENTIAL_CONFLICT when the
// share is already connected with another account.
DWORD WNetAddConnection2W(NETRESOURCEW* resource, LPCWSTR password, LPCWSTR userName, DWORD flags);

// Drops one connection of a share: NO_ERROR, or ERROR_NOT_CONNECTED.
DWORD WNetCancelConnection2W(LPCWSTR name, DWORD flags, BOOL force);

// For the path mapper: the local folder of a share root (ERROR_BAD_NET_NAME when unknown).
DWORD VqResolveShare(const std::u16string& root, std::string* folder);

// For the file calls: whether a share may be opened now.
bool VqShareAccessAllowed(const std::u16string& root);

namespace vqtest {

// Adds a share (replacing one of the same root); an empty account makes it open.
void AddShare(const std::u16string& root, const std::string& folder, const std::u16string& account,
              const std::u16string& password);
// Removes every share and connection; the table file is read again on next use.
void ClearShares();
// Connections now held on a share root.
int ShareConnectionCount(const std::u16string& root);
// Connections made since the last clear (successful ones).
int ShareConnectionsMade();
// The hex digest that a share table line carries for a password.
std::string SharePasswordDigest(const std::u16string& password);
// The next WNetAddConnection2W returns `result` without connecting (0 = none).
void InjectConnectionResult(DWORD result);

}  // namespace vqtest
