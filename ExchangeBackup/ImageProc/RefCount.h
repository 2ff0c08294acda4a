// Intrusive reference counting of the image engine.
//
// Every shared engine object derives from CRefCount first and is held through
// CRefPtr. A new object has the count 0: the first CRefPtr that takes it makes
// it 1, and the object is destroyed (through its virtual destructor) when the
// last CRefPtr lets go. Counts are interlocked; a CRefPtr variable itself is
// used by one thread at a time or under the lock of its container.
#pragma once

#include <atomic>
#include <cstdint>

class CRefCount {
 public:
  CRefCount() = default;
  CRefCount(const CRefCount&) = delete;
  CRefCount& operator=(const CRefCount&) = delete;
  virtual ~CRefCount() = default;

  // Interlocked increment; always 1. A null object is ignored.
  static int32_t AddRef(CRefCount* object) {
    if (object != nullptr) object->m_refs.fetch_add(1, std::memory_order_relaxed);
    return 1;
  }
  // Interlocked decrement; the object is destroyed when the new count is 0 or
  // less. Always 1; a null object is ignored.
  static int32_t Release(CRefCount* object) {
    if (object != nullptr && object->m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1 <= 0) delete object;
    return 1;
  }

  int32_t RefCountValue() const { return m_refs.load(std::memory_order_acquire); }

 private:
  std::atomic<int32_t> m_refs{0};
};

template <class T>
class CRefPtr {
 public:
  CRefPtr() = default;
  CRefPtr(T* p) : m_p(p) { CRefCount::AddRef(p); }  // NOLINT: takes a raw pointer by design
  CRefPtr(const CRefPtr& other) : m_p(other.m_p) { CRefCount::AddRef(m_p); }
  CRefPtr(CRefPtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
  template <class U>
  CRefPtr(const CRefPtr<U>& other) : m_p(other.Get()) {  // NOLINT: derived to base
    CRefCount::AddRef(m_p);
  }
  ~CRefPtr() { Reset(); }

  // Takes a reference on the new object before letting go of the old one, so
  // assigning the object already held keeps it alive with its count.
  CRefPtr& operator=(T* p) {
    CRefCount::AddRef(p);
    T* old = m_p;
    m_p = p;
    CRefCount::Release(old);
    return *this;
  }
  CRefPtr& operator=(const CRefPtr& other) {
    if (m_p != other.m_p) *this = other.m_p;
    return *this;
  }
  CRefPtr& operator=(CRefPtr&& other) noexcept {
    if (this != &other) {
      T* old = m_p;
      m_p = other.m_p;
      other.m_p = nullptr;
      CRefCount::Release(old);
    }
    return *this;
  }

  void Reset() {
    T* old = m_p;
    m_p = nullptr;
    CRefCount::Release(old);
  }

  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  bool operator==(const CRefPtr& other) const { return m_p == other.m_p; }
  bool operator!=(const CRefPtr& other) const { return m_p != other.m_p; }
  bool operator==(const T* p) const { return m_p == p; }
  bool operator!=(const T* p) const { return m_p != p; }

 private:
  T* m_p = nullptr;
};
