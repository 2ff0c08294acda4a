// A COM object of the stand-ins that answers IUnknown and one interface
// of its own.
#pragma once

#include "Platform/Com/ComObject.h"

namespace vq::com {

template <class Base, const IID* Own>
class SingleInterfaceObject : public ComObject<Base> {
 protected:
  void* FindInterface(REFIID iid) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, *Own)) return static_cast<Base*>(this);
    return nullptr;
  }
};

}  // namespace vq::com
