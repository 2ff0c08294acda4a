// A list of the model kept in little room. A lab holds several short lists
// per message (recipients, attachments), most of them empty or of one
// element: the holder keeps one pointer, and one block (of the heap or the
// model's arena, ModelArena.h) holds the count, the room and the elements;
// an empty list holds no block. It reads like the std::vector of its
// elements it stands for.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "Platform/Lab/ModelArena.h"

namespace vq::lab {

template <typename T>
class CompactList {
 public:
  typedef T value_type;
  typedef T* iterator;
  typedef const T* const_iterator;

  CompactList() = default;
  CompactList(const std::vector<T>& items) { Append(items.begin(), items.end()); }  // NOLINT: stands for the list
  CompactList(std::vector<T>&& items) {                                             // NOLINT: stands for the list
    reserve(items.size());
    for (T& item : items) push_back(std::move(item));
  }
  CompactList(const CompactList& other) { Append(other.begin(), other.end()); }
  CompactList(CompactList&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  CompactList& operator=(const CompactList& other) {
    if (this != &other) {
      CompactList copy(other);
      std::swap(block_, copy.block_);
    }
    return *this;
  }
  CompactList& operator=(CompactList&& other) noexcept {
    if (this != &other) {
      std::swap(block_, other.block_);
      other.clear();
    }
    return *this;
  }
  ~CompactList() { clear(); }

  operator std::vector<T>() const { return std::vector<T>(begin(), end()); }  // NOLINT: reads as the list

  size_t size() const { return block_ ? block_->size : 0; }
  bool empty() const { return size() == 0; }
  T* data() { return block_ ? Items(block_) : nullptr; }
  const T* data() const { return block_ ? Items(block_) : nullptr; }
  T* begin() { return data(); }
  T* end() { return data() + size(); }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }
  T& front() { return data()[0]; }
  const T& front() const { return data()[0]; }
  T& back() { return data()[size() - 1]; }
  const T& back() const { return data()[size() - 1]; }

  void reserve(size_t room) {
    if (room <= Room()) return;
    Header* grown = static_cast<Header*>(ModelArena::AllocateBlock(kItemsAt + room * sizeof(T)));
    grown->size = 0;
    grown->room = static_cast<uint32_t>(room);
    for (T& item : *this) {
      new (Items(grown) + grown->size) T(std::move(item));
      ++grown->size;
    }
    clear();
    block_ = grown;
  }
  void push_back(T item) {
    if (size() == Room()) reserve(std::max<size_t>(1, 2 * Room()));
    new (Items(block_) + block_->size) T(std::move(item));
    ++block_->size;
  }
  void resize(size_t count) {
    if (count == 0) {
      clear();
      return;
    }
    reserve(count);
    while (block_->size > count) Items(block_)[--block_->size].~T();
    while (block_->size < count) {
      new (Items(block_) + block_->size) T();
      ++block_->size;
    }
  }
  void clear() {
    if (!block_) return;
    for (T& item : *this) item.~T();
    ModelArena::FreeBlock(block_);
    block_ = nullptr;
  }

  friend bool operator==(const CompactList& a, const CompactList& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator!=(const CompactList& a, const CompactList& b) { return !(a == b); }

 private:
  struct Header {
    uint32_t size;
    uint32_t room;
  };
  // The elements follow the header, aligned as the heap and the arena align
  // a block.
  static constexpr size_t kItemsAt = (sizeof(Header) + alignof(T) - 1) / alignof(T) * alignof(T);
  static_assert(alignof(T) <= ModelArena::kAlignment, "the blocks' alignment must do for the elements");

  static T* Items(Header* block) { return reinterpret_cast<T*>(reinterpret_cast<char*>(block) + kItemsAt); }
  static const T* Items(const Header* block) {
    return reinterpret_cast<const T*>(reinterpret_cast<const char*>(block) + kItemsAt);
  }
  size_t Room() const { return block_ ? block_->room : 0; }
  template <typename It>
  void Append(It first, It last) {
    reserve(static_cast<size_t>(last - first));
    for (; first != last; ++first) push_back(*first);
  }

  Header* block_ = nullptr;
};

}  // namespace vq::lab
