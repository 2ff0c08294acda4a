#include "Platform/Win32/PathMap.h"

#include <cstdlib>

#include "Platform/Win32/NetShare.h"
#include "Platform/Win32/WideText.h"

namespace {

bool IsSlash(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// The rest of a path after its root, with slashes, never starting with one.
std::string RestOf(const std::u16string& rest) {
  std::string out = VqPathToUtf8(rest);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// Drops the leading slashes of rest and puts one between the parts: "/srv" or "/srv/" with "/a"
// gives "/srv/a". An empty folder counts as "/".
std::string JoinLocal(const std::string& folder, const std::string& rest) {
  if (rest.empty()) return folder.empty() ? std::string("/") : folder;
  std::string start = rest;
  while (!start.empty() && start[0] == '/') start.erase(0, 1);
  if (folder.empty() || folder == "/") return "/" + start;
  return folder.back() == '/' ? folder + start : folder + "/" + start;
}

}  // namespace

std::string VqPathToUtf8(const std::u16string& text) { return VqWideToUtf8(text); }

DWORD VqMapWindowsPath(const char16_t* path, VqMappedPath* mapped) {
  if (path == nullptr || path[0] == 0 || mapped == nullptr) return ERROR_PATH_NOT_FOUND;
  std::u16string p(path);
  mapped->local.clear();
  mapped->shareRoot.clear();

  // Long-path prefix: \\?\X:\... and \\?\UNC\server\share\...
  if (p.size() >= 4 && IsSlash(p[0]) && IsSlash(p[1]) && p[2] == u'?' && IsSlash(p[3])) {
    p.erase(0, 4);
    if (p.size() >= 4 && (p[0] == u'U' || p[0] == u'u') && (p[1] == u'N' || p[1] == u'n') &&
        (p[2] == u'C' || p[2] == u'c') && IsSlash(p[3])) {
      p = u"\\\\" + p.substr(4);
    }
  }
  if (p.size() >= 2 && IsSlash(p[0]) && IsSlash(p[1])) {
    if (p.size() >= 3 && p[2] == u'.') return ERROR_PATH_NOT_FOUND;  // device paths
    size_t serverEnd = p.find_first_of(u"\\/", 2);
    if (serverEnd == std::u16string::npos || serverEnd == 2) return ERROR_BAD_NETPATH;
    size_t shareEnd = p.find_first_of(u"\\/", serverEnd + 1);
    if (shareEnd == serverEnd + 1) return ERROR_BAD_NETPATH;
    std::u16string root =
        u"\\\\" + p.substr(2, serverEnd - 2) + u"\\" +
        p.substr(serverEnd + 1, shareEnd == std::u16string::npos ? std::u16string::npos : shareEnd - serverEnd - 1);
    std::string folder;
    DWORD err = VqResolveShare(root, &folder);
    if (err != ERROR_SUCCESS) return err;
    mapped->shareRoot = root;
    mapped->local = JoinLocal(folder, shareEnd == std::u16string::npos ? std::string() : RestOf(p.substr(shareEnd)));
    return ERROR_SUCCESS;
  }
  if (p.size() >= 2 && IsDriveLetter(p[0]) && p[1] == u':') {
    char drive = static_cast<char>(p[0] >= u'a' ? p[0] - u'a' + u'A' : p[0]);
    std::string name = std::string("VQ_DRIVE_") + drive;
    const char* root = std::getenv(name.c_str());
    mapped->local = JoinLocal(root != nullptr ? std::string(root) : std::string("/"), RestOf(p.substr(2)));
    return ERROR_SUCCESS;
  }
  mapped->local = RestOf(p);
  return ERROR_SUCCESS;
}
