/*
 * Keeps a process-wide table of network shares and the connections made to them, guarded by one
 * mutex. The table is read from a file on first need and can be extended by tests.
 * WNetAddConnection2W checks an account and password digest against it and counts connections;
 * WNetCancelConnection2W counts them down. Path code asks VqResolveShare for the local folder and
 * VqShareAccessAllowed whether the share may be used now. Both maps are keyed by the folded root,
 * so lookups must go through FoldRoot.
 */
#include "Platform/Win32/NetShare.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "Platform/Win32/PasswordDigest.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Win32/WideText.h"

namespace {

struct Share {
  std::u16string root;
  std::string folder;
  std::u16string account;
  std::string digest;  // hex, empty for an open share
};

struct Connection {
  std::u16string account;
  // Successful connects not yet cancelled.
  int count = 0;
};

struct ShareState {
  std::mutex lock;
  bool tableRead = false;
  std::map<std::u16string, Share> shares;  // by folded root
  std::map<std::u16string, Connection> connections;
  int connectionsMade = 0;
  // Result forced on the next connect; 0 means none.
  DWORD injected = 0;
};

ShareState& State() {
  static ShareState s;
  return s;
}

char16_t Fold(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// Gives spellings of one root the same key: "//srv/data/" becomes "\\SRV\DATA". Only ASCII letters
// are folded, and the two leading backslashes are never stripped.
std::u16string FoldRoot(const std::u16string& root) {
  std::u16string out;
  for (char16_t c : root) out.push_back(c == u'/' ? u'\\' : Fold(c));
  while (out.size() > 2 && out.back() == u'\\') out.pop_back();
  return out;
}

bool SameText(const std::u16string& a, const std::u16string& b) { return FoldRoot(a) == FoldRoot(b); }

std::u16string Utf8ToUtf16(const std::string& in) { return VqUtf8ToWide(in); }

std::string Digest(const char16_t* password) { return VqPasswordDigest(password, VqWcsLen(password)); }

// Reads the table file once (caller holds the lock).
void ReadTable(ShareState& s) {
  if (s.tableRead) return;
  // Set before the file is opened, so an unset variable or unreadable file is not tried again
  // until ClearShares.
  s.tableRead = true;
  const char* file = std::getenv("VQ_SHARE_TABLE");
  if (file == nullptr || file[0] == 0) return;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
      // Splits at each bar into root, folder, account and digest. The last field runs to the end
      // of the line, and empty fields keep their place.
      size_t bar = line.find('|', start);
      fields.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    // Root and folder are required; a line without them is skipped and the rest still read.
    if (fields.size() < 2 || fields[0].empty() || fields[1].empty()) continue;
    Share share;
    share.root = Utf8ToUtf16(fields[0]);
    share.folder = fields[1];
    if (fields.size() >= 3) share.account = Utf8ToUtf16(fields[2]);
    if (fields.size() >= 4) share.digest = fields[3];
    // A later line for the same root replaces the earlier one.
    s.shares[FoldRoot(share.root)] = share;
  }
}

}  // namespace

DWORD WNetAddConnection2W(NETRESOURCEW* resource, LPCWSTR password, LPCWSTR userName, DWORD flags) {
  (void)flags;
  if (resource == nullptr || resource->lpRemoteName == nullptr || resource->lpRemoteName[0] == 0) {
    return ERROR_INVALID_PARAMETER;
  }
  if (resource->lpProvider != nullptr && !SameText(resource->lpProvider, u"Microsoft Windows Network")) {
    return ERROR_BAD_PROVIDER;
  }
  ShareState& s = State();
  // Computed before locking, so other threads do not wait for the digest.
  std::string given = Digest(password != nullptr ? password : u"");
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.injected != 0) {
    DWORD result = s.injected;
    // Used once, and before the table is consulted, so even an unknown share returns it.
    s.injected = 0;
    return result;
  }
  ReadTable(s);
  std::u16string key = FoldRoot(resource->lpRemoteName);
  auto share = s.shares.find(key);
  if (share == s.shares.end()) return ERROR_BAD_NET_NAME;
  std::u16string account = userName != nullptr ? std::u16string(userName) : std::u16string();
  // A share without an account accepts any user name and password. Otherwise the account is
  // compared without regard to ASCII case and the digest exactly, and both mismatches give the
  // same error.
  if (!share->second.account.empty()) {
    if (!SameText(account, share->second.account) || given != share->second.digest) return ERROR_LOGON_FAILURE;
  }
  // Creates an entry with count 0 on a first connect. While the count is above 0 another account
  // is refused; the same account only raises the count.
  Connection& connection = s.connections[key];
  if (connection.count > 0 && !SameText(connection.account, account)) return ERROR_SESSION_CREDENTIAL_CONFLICT;
  connection.account = account;
  ++connection.count;
  // Never lowered by a cancel, so it tells how many connects succeeded since ClearShares.
  ++s.connectionsMade;
  return NO_ERROR;
}

DWORD WNetCancelConnection2W(LPCWSTR name, DWORD flags, BOOL force) {
  (void)flags;
  (void)force;
  if (name == nullptr) return ERROR_INVALID_PARAMETER;
  ShareState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  auto connection = s.connections.find(FoldRoot(name));
  if (connection == s.connections.end() || connection->second.count == 0) return ERROR_NOT_CONNECTED;
  // Two connects need two cancels; only the last removes the entry and ends access.
  if (--connection->second.count == 0) s.connections.erase(connection);
  return NO_ERROR;
}

// Only translates the root; whether it may be used is left to VqShareAccessAllowed.
DWORD VqResolveShare(const std::u16string& root, std::string* folder) {
  ShareState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  ReadTable(s);
  auto share = s.shares.find(FoldRoot(root));
  if (share == s.shares.end()) return ERROR_BAD_NET_NAME;
  if (folder != nullptr) *folder = share->second.folder;
  return ERROR_SUCCESS;
}

bool VqShareAccessAllowed(const std::u16string& root) {
  ShareState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  ReadTable(s);
  std::u16string key = FoldRoot(root);
  auto share = s.shares.find(key);
  if (share == s.shares.end()) return false;
  // A share without an account needs no connection.
  if (share->second.account.empty()) return true;
  auto connection = s.connections.find(key);
  return connection != s.connections.end() && connection->second.count > 0;
}

namespace vqtest {

void AddShare(const std::u16string& root, const std::string& folder, const std::u16string& account,
              const std::u16string& password) {
  ShareState& s = State();
  std::string digest = account.empty() ? std::string() : Digest(password.c_str());
  std::lock_guard<std::mutex> guard(s.lock);
  // The file is read first, since a later first read could overwrite the share added here.
  ReadTable(s);
  Share share{root, folder, account, digest};
  s.shares[FoldRoot(root)] = share;
}

void ClearShares() {
  ShareState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.shares.clear();
  s.connections.clear();
  s.connectionsMade = 0;
  s.injected = 0;
  // Makes the next use read the table file again.
  s.tableRead = false;
}

int ShareConnectionCount(const std::u16string& root) {
  ShareState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  auto connection = s.connections.find(FoldRoot(root));
  return connection == s.connections.end() ? 0 : connection->second.count;
}

int ShareConnectionsMade() {
  ShareState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.connectionsMade;
}

std::string SharePasswordDigest(const std::u16string& password) { return Digest(password.c_str()); }

void InjectConnectionResult(DWORD result) {
  ShareState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.injected = result;
}

}  // namespace vqtest
