// Process-wide singletons of the backup task.
//
// Each instantiation holds its object in a function-local static holder that
// is built on first use and destroyed at process exit with the module's other
// statics, in reverse order of construction. After that destruction a use
// throws "Singleton has been deleted."; the exception stays inside the frame.
#pragma once

#include <atomic>
#include <stdexcept>

template <class T>
class CSingletonT {
 public:
  static T& Instance() {
    T* current = instance_.load(std::memory_order_acquire);
    if (current != nullptr) return *current;
    if (deleted_.load(std::memory_order_acquire)) throw std::runtime_error("Singleton has been deleted.");
    static Holder holder;
    current = instance_.load(std::memory_order_acquire);
    if (current == nullptr) throw std::runtime_error("Singleton create Error.");
    return *current;
  }

  // True once the holder has been destroyed at process exit.
  static bool IsDeleted() { return deleted_.load(std::memory_order_acquire); }

 private:
  struct Holder {
    T value;
    Holder() { instance_.store(&value, std::memory_order_release); }
    ~Holder() {
      instance_.store(nullptr, std::memory_order_release);
      deleted_.store(true, std::memory_order_release);
    }
  };

  static inline std::atomic<T*> instance_{nullptr};
  static inline std::atomic<bool> deleted_{false};
};
