/*
 * Forwards the filter interface to CFilterMatcher. GetItem uses no state, while MatchItem sets the
 * context in matcher_ that later TestName calls on the same object build on; until then names are
 * tested from the root.
 */
#include "Platform/Siblings/Pelvra/PelvraModule.h"

#include "Platform/Siblings/SiblingEntry.h"

namespace {
const uint32_t kPelvraModule = 0x1C;
}  // namespace

vq::ErrorCode CPelvraModule::GetItem(const BYTE* filterBlock, DWORD index, BYTE* item) {
  return CFilterMatcher::ReadItem(filterBlock, index, item);
}

vq::ErrorCode CPelvraModule::MatchItem(const char16_t* item, const BYTE* filterBlock) {
  return matcher_.SetContext(item, filterBlock);
}

DWORD CPelvraModule::TestName(const char16_t* name, const BYTE* filterBlock, DWORD flag) {
  return matcher_.TestName(name, filterBlock, flag);
}

VQ_SIBLING_MODULE_EXPORTS(kPelvraModule, {IMatchFilter::kInterfaceId, &VqStaticCreator<IMatchFilter, CPelvraModule>})
