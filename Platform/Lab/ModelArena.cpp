#include "Platform/Lab/ModelArena.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <vector>

namespace vq::lab {

namespace {

// The address range every arena of the process lies in, reserved when the
// first one opens: kSlots arenas of at most kSlotBytes each.
constexpr size_t kSlots = 16;
constexpr size_t kSlotBytes = size_t{1} << 30;
constexpr size_t kRegionBytes = kSlots * kSlotBytes;
// The file grows by this much at a time.
constexpr size_t kChunkBytes = size_t{1} << 20;

std::atomic<uintptr_t> g_region{0};
std::mutex g_slotsMutex;
bool g_slotTaken[kSlots] = {};

thread_local ModelArena* t_current = nullptr;

// The range, reserved once; 0 when it cannot be.
uintptr_t ReservedRegion() {
  uintptr_t region = g_region.load(std::memory_order_acquire);
  if (region != 0) return region;
  void* reserved = ::mmap(nullptr, kRegionBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved == MAP_FAILED) return 0;
  region = reinterpret_cast<uintptr_t>(reserved);
  g_region.store(region, std::memory_order_release);
  return region;
}

// A file of its own in folder that no other process sees: unnamed from the
// start where the file system allows it, else named for a moment.
int OpenUnlinkedFile(const std::string& folder) {
#ifdef O_TMPFILE
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string name = folder + "/.model-XXXXXX";
  std::vector<char> path(name.begin(), name.end());
  path.push_back('\0');
  const int fd2 = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd2 < 0) return -1;
  ::unlink(path.data());
  return fd2;
}

}  // namespace

std::unique_ptr<ModelArena> ModelArena::Open(const std::string& folder) {
  struct stat info {};
  if (folder.empty() || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return nullptr;
  const int fd = OpenUnlinkedFile(folder);
  if (fd < 0) return nullptr;
  std::lock_guard<std::mutex> lock(g_slotsMutex);
  const uintptr_t region = ReservedRegion();
  for (size_t slot = 0; region != 0 && slot < kSlots; ++slot) {
    if (g_slotTaken[slot]) continue;
    g_slotTaken[slot] = true;
    return std::unique_ptr<ModelArena>(
        new ModelArena(fd, slot, reinterpret_cast<uint8_t*>(region + slot * kSlotBytes)));
  }
  ::close(fd);
  return nullptr;
}

ModelArena::ModelArena(int fd, size_t slot, uint8_t* base) : fd_(fd), slot_(slot), base_(base) {}

ModelArena::~ModelArena() {
  // The slot goes back to being reserved address space; the file goes with
  // its last descriptor.
  if (const size_t mapped = mapped_.load(std::memory_order_acquire); mapped > 0) {
    ::mmap(base_, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
  }
  ::close(fd_);
  std::lock_guard<std::mutex> lock(g_slotsMutex);
  g_slotTaken[slot_] = false;
}

void* ModelArena::Allocate(size_t bytes) {
  const size_t rounded = bytes == 0 ? kAlignment : (bytes + kAlignment - 1) / kAlignment * kAlignment;
  if (rounded > kSlotBytes || full_.load(std::memory_order_relaxed)) return nullptr;
  const size_t at = used_.fetch_add(rounded, std::memory_order_relaxed);
  if (at + rounded > mapped_.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(growMutex_);
    while (at + rounded > mapped_.load(std::memory_order_relaxed)) {
      if (full_.load(std::memory_order_relaxed) || !GrowLocked(at + rounded)) {
        full_.store(true, std::memory_order_relaxed);
        return nullptr;
      }
    }
  }
  return base_ + at;
}

// The file's room is allocated before it is mapped, so that a write to the
// mapping never meets a full file system (which would kill the process).
// What was mapped before is then handed back: the writes go on at the end.
bool ModelArena::GrowLocked(size_t needed) {
  const size_t mapped = mapped_.load(std::memory_order_relaxed);
  const size_t grown = (needed + kChunkBytes - 1) / kChunkBytes * kChunkBytes;
  if (grown > kSlotBytes) return false;
  if (::posix_fallocate(fd_, static_cast<off_t>(mapped), static_cast<off_t>(grown - mapped)) != 0) return false;
  void* at = ::mmap(base_ + mapped, grown - mapped, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd_,
                    static_cast<off_t>(mapped));
  if (at == MAP_FAILED) return false;
  mapped_.store(grown, std::memory_order_release);
  if (mapped > 0) ::madvise(base_, mapped, MADV_DONTNEED);
  return true;
}

bool ModelArena::Owns(const void* block) const {
  const auto* at = static_cast<const uint8_t*>(block);
  return at >= base_ && at < base_ + kSlotBytes;
}

bool ModelArena::full() const { return full_.load(std::memory_order_relaxed); }

size_t ModelArena::used() const {
  return std::min(used_.load(std::memory_order_relaxed), mapped_.load(std::memory_order_acquire));
}

void ModelArena::Release() {
  // Only what is mapped already: the range grows, it never shrinks.
  const size_t mapped = mapped_.load(std::memory_order_acquire);
  if (mapped > 0) ::madvise(base_, mapped, MADV_DONTNEED);
}

void* ModelArena::AllocateBlock(size_t bytes) {
  if (ModelArena* arena = t_current) {
    if (void* block = arena->Allocate(bytes)) return block;
  }
  return ::operator new(bytes);
}

void ModelArena::FreeBlock(void* block) noexcept {
  if (block && !InAnyArena(block)) ::operator delete(block);
}

bool ModelArena::InAnyArena(const void* block) {
  const uintptr_t region = g_region.load(std::memory_order_acquire);
  return region != 0 && reinterpret_cast<uintptr_t>(block) - region < kRegionBytes;
}

ModelArena::Scope::Scope(ModelArena* arena) : previous_(t_current) { t_current = arena; }

ModelArena::Scope::~Scope() { t_current = previous_; }

}  // namespace vq::lab
