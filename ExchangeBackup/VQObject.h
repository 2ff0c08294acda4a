// The object model shared by the product's modules.
//
// Objects handed across a module boundary implement IVQCommon: Release,
// AddRef, QueryInterface and the destructor, in that virtual-table order.
// Interfaces are told apart by 32-bit numeric ids. A module exports
// VQCreateObject (version, interface id, out creator); the creator
// (IVqCreator) makes objects of the interface it serves. A loader converts a
// creator to CVqBaseCreator<I> by dynamic_cast before trusting it to serve I,
// so the interface classes carry default visibility (VQ_INTERFACE) and their
// type information is shared across libraries.
//
// Each module keeps one lock count: the references that callers hold on its
// creator and on the objects made by it. The module may be unloaded when the
// count is 0 (VQCanUnloadNow).
#pragma once

#include <new>

#include "ExchangeBackup/VQError.h"
#include "Platform/Win32/Interlocked.h"
#include "Platform/Win32/WinTypes.h"

#define VQ_INTERFACE __attribute__((visibility("default")))
#define VQ_EXPORT extern "C" __attribute__((visibility("default")))

// The version that callers pass to VQCreateObject; higher versions are refused.
#define VQ_OBJECT_VERSION 0x10000u

class VQ_INTERFACE IVQCommon {
 public:
  virtual ULONG Release() = 0;
  virtual ULONG AddRef() = 0;
  virtual vq::ErrorCode QueryInterface(DWORD interfaceId, void** out) = 0;
  virtual ~IVQCommon() {}
};

class VQ_INTERFACE IVqCreator : public IVQCommon {
 public:
  virtual DWORD GetInterfaceId() = 0;
  // A new object of the served interface (one reference), or null.
  virtual IVQCommon* CreateInstance() = 0;
};

// The typed creator base: one instantiation per served interface.
template <class I>
class VQ_INTERFACE CVqBaseCreator : public IVqCreator {
 public:
  DWORD GetInterfaceId() override { return 0; }
  I* CreateInstance() override { return nullptr; }
};

// The module's own lock count (one per shared object, never shared).
__attribute__((visibility("hidden"))) inline volatile LONG g_vqModuleLockCount = 0;

inline void VqModuleLock() { InterlockedIncrement(&g_vqModuleLockCount); }
inline void VqModuleUnlock() { InterlockedDecrement(&g_vqModuleLockCount); }
inline LONG VqModuleLockCount() { return InterlockedRead(&g_vqModuleLockCount); }

// The answer of objects that serve no further interface: kind 6 with an out
// pointer, kind 0xA without; the out pointer is not written.
inline vq::ErrorCode VqNoInterface(void** out) {
  return out ? VQ_ERROR(vq::kModuleFrame, vq::kErrNotSupported) : VQ_ERROR(vq::kModuleFrame, vq::kErrNoInterface);
}

// The concrete creator, a static object of the module: its references only
// move the module lock count.
template <class I, class T>
class CVqCreator : public CVqBaseCreator<I> {
 public:
  explicit CVqCreator(DWORD interfaceId) : interfaceId_(interfaceId) {}

  ULONG Release() override {
    VqModuleUnlock();
    return 0;
  }
  ULONG AddRef() override {
    VqModuleLock();
    return 0;
  }
  vq::ErrorCode QueryInterface(DWORD, void** out) override { return VqNoInterface(out); }
  DWORD GetInterfaceId() override { return interfaceId_; }
  I* CreateInstance() override {
    try {
      T* object = new T();
      VqModuleLock();
      return object;
    } catch (...) {
      return nullptr;
    }
  }

 private:
  const DWORD interfaceId_;
};

// Implements the IVQCommon part of an object class: a reference count that
// starts at 1, and the module lock count.
template <class I>
class CInterfaceImpl : public I {
 public:
  CInterfaceImpl() = default;
  CInterfaceImpl(const CInterfaceImpl&) = delete;
  CInterfaceImpl& operator=(const CInterfaceImpl&) = delete;

  ULONG Release() override {
    VqModuleUnlock();
    if (InterlockedDecrement(&refCount_) <= 0) delete this;
    return 0;
  }
  ULONG AddRef() override {
    InterlockedIncrement(&refCount_);
    VqModuleLock();
    return 0;
  }
  vq::ErrorCode QueryInterface(DWORD, void** out) override { return VqNoInterface(out); }

 private:
  volatile LONG refCount_ = 1;
};

// The signature of every module's exported factory.
extern "C" typedef vq::ErrorCode (*VQCreateObjectFn)(DWORD version, DWORD interfaceId, IVqCreator** out);
