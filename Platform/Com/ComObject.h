// A base for this platform's COM objects: an interlocked reference count that
// deletes the object at zero, and QueryInterface over a list of interfaces
// the object answers.
#pragma once

#include <atomic>

#include "Platform/Com/ComTypes.h"

namespace vq::com {

// Counts the live objects of this layer's COM classes (for leak checks).
std::atomic<long>& LiveComObjects();

// Base is an interface deriving from IUnknown (IUnknown itself, IDispatch, or
// one of a stand-in's own). The object starts with one reference.
template <class Base>
class ComObject : public Base {
 public:
  ComObject() { ++LiveComObjects(); }
  virtual ~ComObject() { --LiveComObjects(); }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    void* found = FindInterface(iid);
    if (!found) return E_NOINTERFACE;
    AddRef();
    *object = found;
    return S_OK;
  }

 protected:
  // The object's pointer for iid, or null. The default answers IUnknown and
  // the IIDs AnswersInterface accepts with Base; override for objects with
  // several bases.
  virtual void* FindInterface(REFIID iid) {
    if (IsEqualIID(iid, IID_IUnknown) || AnswersInterface(iid)) return static_cast<Base*>(this);
    return nullptr;
  }
  virtual bool AnswersInterface(REFIID iid) const { return false; }

 private:
  std::atomic<ULONG> refs_{1};
};

// A ComObject over a dual interface that offers no late binding: the
// IDispatch slots answer that nothing can be called by name.
template <class Base>
class ComDispatchObject : public ComObject<Base> {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, void**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
};

}  // namespace vq::com
