#include "Platform/Siblings/Strandel/CloudBucket.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "Platform/Win32/LibraryLoader.h"
#include "Platform/Win32/WideText.h"

namespace strandel {

namespace {
std::mutex g_quotaLock;
std::string g_setting;
// Negative means no limit, while 0 is a real quota with nothing left.
int64_t g_quota = -1;

// Starts the count again when the setting changed since the last write.
void ReadQuotaSetting() {
  // The caller must hold g_quotaLock, since both globals may be rewritten here.
  const char* v = std::getenv("VQ_CLOUD_QUOTA");
  const std::string now = v ? v : "";
  if (now == g_setting) return;
  g_setting = now;
  g_quota = -1;
  char* end = nullptr;
  const long long n = std::strtoll(now.c_str(), &end, 10);
  // Text that is not a whole number, such as "10k", or a negative one leaves the quota at -1,
  // which is no limit.
  if (!now.empty() && end != now.c_str() && *end == 0 && n >= 0) g_quota = n;
}
}  // namespace

std::string LocalPathOf(const char16_t* storagePath) {
  if (storagePath == nullptr || VqWcsNICmp(storagePath, u"Cloud\\", 6) != 0) return std::string();
  const std::string rest = VqWideToUtf8(VqWideView(storagePath + 6));
  std::string local;
  size_t start = 0;
  int parts = 0;
  while (start <= rest.size()) {
    size_t end = rest.find_first_of("\\/", start);
    if (end == std::string::npos) end = rest.size();
    const std::string part = rest.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return std::string();
    local += "/" + part;
    ++parts;
    start = end + 1;
  }
  if (parts < 2) return std::string();  // a bucket and a key
  const char* root = std::getenv("VQ_CLOUD_ROOT");
  const std::string base = root && *root ? std::string(root) : LibraryLoader::ModuleFolder() + "/cloud";
  return base + local;
}

bool TakeQuota(uint64_t n, uint64_t* fitting) {
  std::lock_guard<std::mutex> guard(g_quotaLock);
  ReadQuotaSetting();
  if (g_quota < 0) return true;
  if (static_cast<uint64_t>(g_quota) >= n) {
    g_quota -= static_cast<int64_t>(n);
    return true;
  }
  // A refusal takes nothing: with 100 left and n = 150, fitting becomes 100 and the quota stays
  // 100, so a partial write has to be claimed by another call.
  if (fitting) *fitting = static_cast<uint64_t>(g_quota);
  return false;
}

uint32_t Win32ErrorOf(int err) {
  switch (err) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EEXIST: return ERROR_FILE_EXISTS;
    default: return ERROR_INVALID_PARAMETER;
  }
}

}  // namespace strandel
