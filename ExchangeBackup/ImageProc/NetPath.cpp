#include "ExchangeBackup/ImageProc/NetPath.h"

#include <cstring>

#include "Platform/Win32/Environment.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/NetShare.h"
#include "Platform/Win32/SystemPaths.h"
#include "Platform/Win32/ThreadToken.h"
#include "Platform/Win32/WideText.h"

namespace {

const char16_t* const kHostProcesses[] = {u"Dispatcher.exe",  u"VqService.exe",      u"PostRelay64.exe",
                                          u"VQConsoleUI.exe", u"LumarinService.exe", u"StoreRelay64.exe",
                                          u"StoreRelay32.exe"};

// Writes through a volatile pointer, because a plain memset of a buffer that is about to die may
// be optimised away.
void SecureZero(void* p, size_t n) {
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (n-- > 0) *v++ = 0;
}

size_t Length(const char16_t* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// An environment variable as UTF-16 into a fixed buffer (empty when missing);
// the intermediate copy is wiped.
void ReadEnv(const char16_t* name, char16_t* out, size_t capacity) {
  out[0] = 0;
  DWORD n = GetEnvironmentVariableW(name, out, static_cast<DWORD>(capacity));
  // When the buffer is too small the call returns the size it needs, which is at least the
  // capacity. Such a value is treated as missing rather than used cut short.
  if (n == 0 || n >= capacity) out[0] = 0;
}

std::u16string ExecutableFileName() {
  std::string path = VqGetExecutablePath();
  size_t slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return VqUtf8ToWide(name);
}

// Skips leading spaces and stops at the first character that is not a digit. Text without a
// leading number gives 0, which the caller rejects just like a missing variable.
uint64_t ParseDecimal(const char16_t* text) {
  uint64_t value = 0;
  const char16_t* p = text;
  while (*p == u' ') ++p;
  if (*p < u'0' || *p > u'9') return 0;
  for (; *p >= u'0' && *p <= u'9'; ++p) {
    uint64_t next = value * 10 + static_cast<uint64_t>(*p - u'0');
    // Dividing back exposes a wrap: after 1844674407370955161 a further digit 6 makes next 0, and
    // 0 / 10 differs from value.
    if (next / 10 != value) return ~0ull;  // overflow: not a handle
    value = next;
  }
  return value;
}

}  // namespace

NetCredentials::NetCredentials() : token(nullptr) {
  user[0] = 0;
  password[0] = 0;
}

NetCredentials::~NetCredentials() { Wipe(); }

// Nulling the token after closing it lets Wipe run again, as it does when GetNetCredentials clears
// a set that the destructor later wipes too.
void NetCredentials::Wipe() {
  SecureZero(user, sizeof(user));
  SecureZero(password, sizeof(password));
  if (token != nullptr) ::CloseHandle(token);
  token = nullptr;
}

bool IsCloudPath(const char16_t* path) {
  if (path == nullptr) return false;
  static const char16_t kPrefix[] = u"cloud\\";
  // A path shorter than the prefix fails at its terminator, so nothing after it is read.
  for (size_t i = 0; i < 6; ++i) {
    char16_t c = path[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

bool IsNetworkPath(const char16_t* path) {
  return path != nullptr && path[0] == u'\\' && path[1] == u'\\' && path[2] != 0 && path[2] != u'.';
}

bool IsHostProcess(const char16_t* name) {
  if (name == nullptr) return false;
  std::u16string exe = ExecutableFileName();
  size_t slash = exe.find_last_of(u"\\/");
  if (slash != std::u16string::npos) exe.erase(0, slash + 1);
  return exe == name;
}

// For a path that is not a network path, firstNameResult is left untouched. Otherwise the first
// pass of the loop sets it, even when that name matches and ends the search.
bool NeedsNetCredentials(const char16_t* path, bool* firstNameResult) {
  if (!IsNetworkPath(path)) return false;
  bool found = false;
  for (size_t i = 0; i < sizeof(kHostProcesses) / sizeof(kHostProcesses[0]); ++i) {
    bool is = IsHostProcess(kHostProcesses[i]);
    if (i == 0 && firstNameResult != nullptr) *firstNameResult = is;
    if (is) {
      found = true;
      break;
    }
  }
  return found;
}

std::u16string GetShareRoot(const char16_t* path) {
  if (!IsNetworkPath(path)) return std::u16string();
  std::u16string p(path, std::min<size_t>(Length(path), 511));
  // The search starts after the two leading backslashes. For \\srv\share\dir the server ends at 5
  // and the share at 11, which gives \\srv\share. Without a further backslash the whole text is
  // the root.
  size_t serverEnd = p.find(u'\\', 2);
  if (serverEnd == std::u16string::npos) return std::u16string();
  size_t shareEnd = p.find(u'\\', serverEnd + 1);
  std::u16string root = p.substr(0, shareEnd);
  if (root.size() <= serverEnd + 1) return std::u16string();  // no share name
  return root;
}

// A character is produced only at a '/', so digits after the last one are dropped. Example: 65/67/
// gives 65 - 0 = 'A' and 67 - 1 = 'B'.
void DecodeNetPassword(const char16_t* encoded, char16_t* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return;
  out[0] = 0;
  if (encoded == nullptr) return;
  size_t n = 0;
  char16_t digits[128];
  size_t nd = 0;
  bool tooLong = false;
  // Stopping at n + 1 keeps one place for the terminator.
  for (const char16_t* p = encoded; *p != 0 && n + 1 < capacity; ++p) {
    if (*p != u'/') {
      if (nd < 127) {
        digits[nd++] = *p;
      } else {
        tooLong = true;
      }
      continue;
    }
    digits[nd] = 0;
    if (tooLong) break;  // a malformed number ends the password
    uint64_t value = 0;
    for (size_t i = 0; i < nd && digits[i] >= u'0' && digits[i] <= u'9'; ++i) {
      value = value * 10 + static_cast<uint64_t>(digits[i] - u'0');
    }
    out[n] = static_cast<char16_t>((value - n) & 0xFFFFu);
    ++n;
    nd = 0;
  }
  out[n] = 0;
  SecureZero(digits, sizeof(digits));
}

bool GetNetCredentials(NetCredentials* credentials, bool secondSet) {
  if (credentials == nullptr) return false;
  credentials->Wipe();
  ReadEnv(secondSet ? u"VQ_NETPATH_USER1" : u"VQ_NETPATH_USER", credentials->user, NetCredentials::kCapacity);
  if (credentials->user[0] == 0) return false;
  {
    char16_t* encoded = new char16_t[NetCredentials::kCapacity];
    ReadEnv(secondSet ? u"VQ_NETPATH_PWS1" : u"VQ_NETPATH_PWS", encoded, NetCredentials::kCapacity);
    DecodeNetPassword(encoded, credentials->password, NetCredentials::kCapacity);
    SecureZero(encoded, NetCredentials::kCapacity * sizeof(char16_t));
    delete[] encoded;
  }
  char16_t tokenText[64];
  ReadEnv(secondSet ? u"VQ_NETPATH_TOKEN1" : u"VQ_NETPATH_TOKEN", tokenText, 64);
  uint64_t value = ParseDecimal(tokenText);
  if (value == 0 || value == ~0ull || value > UINTPTR_MAX) return false;
  HANDLE source = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
  HANDLE duplicate = nullptr;
  if (!::DuplicateTokenEx(source, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenImpersonation, &duplicate)) {
    return false;
  }
  credentials->token = duplicate;
  return true;
}

// On success the thread is still impersonating when this returns, and the caller must end that. On
// failure both handle outputs are null.
bool ConnectNetPath(const char16_t* path, HANDLE* previousToken, HANDLE* credentialToken, std::u16string* shareRoot,
                    bool secondSet) {
  if (path == nullptr) return false;
  if (previousToken != nullptr) *previousToken = nullptr;
  if (credentialToken != nullptr) *credentialToken = nullptr;
  NetCredentials credentials;
  if (!GetNetCredentials(&credentials, secondSet)) return false;
  std::u16string root = GetShareRoot(path);
  if (root.empty()) return false;

  HANDLE previous = nullptr;
  HANDLE opened = nullptr;
  // Fails when the thread has no token of its own. previous then stays null, and reverting to the
  // process token is the whole restoration.
  if (::OpenThreadToken(VQ_CURRENT_THREAD, TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE | READ_CONTROL, TRUE,
                        &opened)) {
    HANDLE copy = nullptr;
    if (::DuplicateTokenEx(opened, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenImpersonation, &copy)) {
      previous = copy;
    }
    ::CloseHandle(opened);
  }
  // Must come before the connection is made, because Windows keeps share connections per logon
  // session.
  if (!::ImpersonateLoggedOnUser(credentials.token)) {
    if (previous != nullptr) ::CloseHandle(previous);
    return false;
  }

  NETRESOURCEW resource;
  std::memset(&resource, 0, sizeof(resource));
  resource.dwType = RESOURCETYPE_DISK;
  resource.lpRemoteName = &root[0];
  char16_t provider[] = u"Microsoft Windows Network";
  resource.lpProvider = provider;
  DWORD result = ::WNetAddConnection2W(&resource, credentials.password, credentials.user, CONNECT_UPDATE_PROFILE);
  // The conflict means that this session already reaches the server under another user name. In
  // VqService.exe this counts as connected.
  if (result == ERROR_SESSION_CREDENTIAL_CONFLICT && IsHostProcess(u"VqService.exe")) result = NO_ERROR;
  if (result != NO_ERROR) {
    ::RevertToSelf();
    if (previous != nullptr) {
      ::SetThreadToken(nullptr, previous);
      ::CloseHandle(previous);
    }
    return false;
  }
  if (shareRoot != nullptr) *shareRoot = root;
  if (previousToken != nullptr) {
    *previousToken = previous;
  } else if (previous != nullptr) {
    ::CloseHandle(previous);
  }
  if (credentialToken != nullptr) {
    *credentialToken = credentials.token;
    // Without this the destructor of credentials would close the handle the caller has just
    // received.
    credentials.token = nullptr;  // handed over
  }
  return true;
}

HANDLE CreateFileWithNetCredentials(const char16_t* path, DWORD access, DWORD shareMode, void* security,
                                    DWORD disposition, DWORD flags, HANDLE templateFile, bool secondSet) {
  if (path == nullptr) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE previous = nullptr;
  HANDLE credential = nullptr;
  std::u16string root;
  HANDLE file;
  DWORD lastError;
  // If connecting fails, both handles are still null and the direct open below runs. A file open
  // that fails after connecting is not tried again directly.
  if (NeedsNetCredentials(path) && ConnectNetPath(path, &previous, &credential, &root, secondSet)) {
    file = ::CreateFileW(path, access, shareMode, security, disposition, flags, templateFile);
    // Saved at once, since the clean-up calls that follow can overwrite the thread's last error.
    // It is set again just before returning.
    lastError = GetLastError();
    ::WNetCancelConnection2W(root.c_str(), CONNECT_UPDATE_PROFILE, FALSE);
    ::RevertToSelf();
    if (previous != nullptr) ::SetThreadToken(nullptr, previous);
  } else {
    file = ::CreateFileW(path, access, shareMode, security, disposition, flags, templateFile);
    lastError = GetLastError();
  }
  if (credential != nullptr) ::CloseHandle(credential);
  if (previous != nullptr) ::CloseHandle(previous);
  SetLastError(lastError);
  return file;
}
