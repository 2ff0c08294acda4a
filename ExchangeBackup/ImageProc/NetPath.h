// Network paths of the image's files: share credentials from the host.
//
// Inside one of the product's own host processes, a UNC path is opened after
// connecting its share with the credentials that the host passes in
// environment variables, under impersonation of the logon token the host also
// passes:
//   VQ_NETPATH_USER   account name (empty or missing: no credentials)
//   VQ_NETPATH_PWS    password in the host's number form: decimal numbers, each
//                     closed by '/', the n-th (from 0) standing for the
//                     character whose code is the number minus n
//   VQ_NETPATH_TOKEN  a logon token handle of this process, in decimal
// (the second set ends in "1"). Credentials are never logged; their buffers
// are wiped when the open is done. Any failure of the credential path falls
// back to a direct open.
#pragma once

#include <string>

#include "Platform/Win32/WinTypes.h"

// The account, password and duplicated token of one credential set. The
// destructor wipes both texts and closes the token.
struct NetCredentials {
  static constexpr size_t kCapacity = 4096;
  char16_t user[kCapacity];
  char16_t password[kCapacity];
  HANDLE token;

  NetCredentials();
  ~NetCredentials();
  NetCredentials(const NetCredentials&) = delete;
  NetCredentials& operator=(const NetCredentials&) = delete;
  void Wipe();
};

// True for a path beginning "Cloud\" (any case); false for null.
bool IsCloudPath(const char16_t* path);
// At least three characters, two leading backslashes, the third not a dot.
bool IsNetworkPath(const char16_t* path);
// The file name of this process's executable equals `name` exactly.
bool IsHostProcess(const char16_t* name);
// A network path in one of the seven host processes; `firstNameResult`
// receives the test for the first name ("Dispatcher.exe") only.
bool NeedsNetCredentials(const char16_t* path, bool* firstNameResult = nullptr);
// "\\server\share" of a network path (path taken up to 511 characters), else empty.
std::u16string GetShareRoot(const char16_t* path);
// Reads and decodes a credential set; true when the user is non-empty and the
// token could be duplicated (as an impersonation token).
bool GetNetCredentials(NetCredentials* credentials, bool secondSet);
// Connects the path's share under impersonation of the credential token; true
// when connected and impersonating. The previous thread token (or null) and
// the credential token are handed out for the caller to restore and close.
bool ConnectNetPath(const char16_t* path, HANDLE* previousToken, HANDLE* credentialToken, std::u16string* shareRoot,
                    bool secondSet);
// CreateFileW, through the share's credentials when they are needed; the last
// error is the file call's.
HANDLE CreateFileWithNetCredentials(const char16_t* path, DWORD access, DWORD shareMode, void* security,
                                    DWORD disposition, DWORD flags, HANDLE templateFile, bool secondSet);

// Decodes the host's number form of a password into `out` (capacity in
// characters, always terminated).
void DecodeNetPassword(const char16_t* encoded, char16_t* out, size_t capacity);
