// The reference count shared by every store object of the server tree. All
// users of the tree run on one thread, so the count is a plain integer.
#pragma once

#include <cstdint>

namespace CDOEXProc {

class CBaseRefProc {
 public:
  CBaseRefProc() = default;
  virtual ~CBaseRefProc() = default;
  CBaseRefProc(const CBaseRefProc&) = delete;
  CBaseRefProc& operator=(const CBaseRefProc&) = delete;

  int32_t AddRef() { return ++refCount_; }
  // At 0 or below the object deletes itself; returns the new count.
  int32_t Release() {
    int32_t left = --refCount_;
    if (left <= 0) delete this;
    return left;
  }
  int32_t RefCount() const { return refCount_; }

 private:
  int32_t refCount_ = 1;
};

}  // namespace CDOEXProc
