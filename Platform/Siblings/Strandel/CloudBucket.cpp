#include "Platform/Siblings/Strandel/CloudBucket.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "Platform/Win32/LibraryLoader.h"
#include "Platform/Win32/WideText.h"

namespace strandel {

namespace {
std::mutex g_quotaLock;
bool g_quotaRead = false;
int64_t g_quota = -1;

void ReadQuotaSetting() {
  if (g_quotaRead) return;
  g_quotaRead = true;
  if (const char* v = std::getenv("VQ_CLOUD_QUOTA")) {
    char* end = nullptr;
    const long long n = std::strtoll(v, &end, 10);
    if (end != v && *end == 0 && n >= 0) g_quota = n;
  }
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
  if (fitting) *fitting = static_cast<uint64_t>(g_quota);
  return false;
}

void SetQuota(int64_t bytes) {
  std::lock_guard<std::mutex> guard(g_quotaLock);
  g_quotaRead = true;
  g_quota = bytes;
}

}  // namespace strandel

extern "C" void StrandelTestSetQuota(int64_t bytes) { strandel::SetQuota(bytes); }
