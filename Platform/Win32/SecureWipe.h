// Overwrites memory that held a secret before it is freed or reused, in a way
// the compiler does not drop as a dead store.
#pragma once

#include <cstddef>

inline void VqSecureWipe(void* data, size_t size) {
  volatile unsigned char* at = static_cast<volatile unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) at[i] = 0;
}

// Wipes a string's or vector's elements (its whole capacity stays as it is).
template <class Container>
void VqSecureWipeAll(Container* container) {
  if (!container->empty()) VqSecureWipe(&(*container)[0], container->size() * sizeof((*container)[0]));
}

// Grows a buffer to size elements without leaving a copy of its old content
// in freed memory: the old block is wiped before it goes. The capacity at
// least doubles, as a vector's own growth does.
template <class Container>
void VqSecureResize(Container* container, size_t size) {
  if (size <= container->capacity()) {
    container->resize(size);
    return;
  }
  Container grown;
  grown.reserve(size > 2 * container->capacity() ? size : 2 * container->capacity());
  grown.assign(container->begin(), container->end());
  grown.resize(size);
  VqSecureWipeAll(container);
  container->swap(grown);
}

// Wipes a string or vector when the scope ends, however it ends.
template <class Container>
class VqWipeOnExit {
 public:
  explicit VqWipeOnExit(Container* container) : container_(container) {}
  ~VqWipeOnExit() { VqSecureWipeAll(container_); }
  VqWipeOnExit(const VqWipeOnExit&) = delete;
  VqWipeOnExit& operator=(const VqWipeOnExit&) = delete;

 private:
  Container* container_;
};
