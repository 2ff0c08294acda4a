// Room for the lab model's messages that does not stay in the process's
// memory: the blocks lie in a file mapping, as a mail store keeps its index
// in a file, and Release hands their pages back. The bytes stay in the file
// and come back when read (a minor fault); readers on other threads and
// later writes are safe at any time.
//
//   std::unique_ptr<ModelArena> arena = ModelArena::Open(stateFolder);
//   {
//     ModelArena::Scope scope(arena.get());
//     copy = std::make_unique<Message>(*message);  // in the arena
//   }
//   arena->Release();
//
// The file is unlinked in the given folder and grown in chunks, so a block
// never moves; as it grows, the pages written before go back (Release). The arenas of the process share one reserved
// address range: whether a block lies in any of them is one comparison, so that freeing a block of the model (which
// frees nothing in an arena) costs as little as on the heap. An arena's objects are never freed one by one: whoever
// holds them drops them before the arena closes. Without the folder, or when a mapping cannot be made or the arena is
// full, blocks come from the heap.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace vq::lab {

class ModelArena {
 public:
  static constexpr size_t kAlignment = 8;

  // An arena over a new unlinked file in folder; null when the folder is
  // not there or no room can be mapped.
  static std::unique_ptr<ModelArena> Open(const std::string& folder);
  ~ModelArena();
  ModelArena(const ModelArena&) = delete;
  ModelArena& operator=(const ModelArena&) = delete;

  // bytes of room aligned to kAlignment, from any thread at once; null when
  // the arena is full (it stays full).
  void* Allocate(size_t bytes);
  bool Owns(const void* block) const;
  bool full() const;
  size_t used() const;
  // The pages written so far leave the process's resident memory.
  void Release();

  // Blocks of the model's objects: from the arena the calling thread names
  // through a Scope, else from the heap. Freeing a block that lies in any
  // arena frees nothing.
  static void* AllocateBlock(size_t bytes);
  static void FreeBlock(void* block) noexcept;
  static bool InAnyArena(const void* block);

  // Names the arena that the calling thread's model blocks come from while
  // it lives (null: the heap).
  class Scope {
   public:
    explicit Scope(ModelArena* arena);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    ModelArena* previous_;
  };

 private:
  ModelArena(int fd, size_t slot, uint8_t* base);
  bool GrowLocked(size_t needed);

  const int fd_;
  const size_t slot_;
  uint8_t* const base_;
  std::mutex growMutex_;
  std::atomic<size_t> used_{0};    // bytes handed out (past mapped_ once full)
  std::atomic<size_t> mapped_{0};  // bytes of the file mapped at base_
  std::atomic<bool> full_{false};
};

}  // namespace vq::lab
