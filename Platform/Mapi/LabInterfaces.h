// Interface look-up of the objects of the mail-store stand-in.
#pragma once

#include <initializer_list>

#include "Platform/Com/ComTypes.h"

namespace vq::mapi {

// The interface pointer of self for iid when iid is IUnknown or one of ids.
template <class I>
void* AnswerOf(I* self, REFIID iid, std::initializer_list<const IID*> ids) {
  if (iid == IID_IUnknown) return self;
  for (const IID* id : ids)
    if (iid == *id) return self;
  return nullptr;
}

}  // namespace vq::mapi
