#include "Platform/Siblings/Pelvra/PelvraModule.h"

#include "Platform/Siblings/SiblingEntry.h"

namespace {
const uint32_t kPelvraModule = 0x1C;
vq::ErrorCode NotYet() { return VQ_ERROR(kPelvraModule, vq::kErrNotSupported); }
}  // namespace

vq::ErrorCode CPelvraModule::GetItem(const BYTE*, DWORD, BYTE*) { return NotYet(); }
vq::ErrorCode CPelvraModule::MatchItem(const char16_t*, const BYTE*) { return NotYet(); }
DWORD CPelvraModule::TestName(const char16_t*, const BYTE*, DWORD) { return NotYet(); }

VQ_SIBLING_MODULE_EXPORTS(kPelvraModule, {IMatchFilter::kInterfaceId, &VqStaticCreator<IMatchFilter, CPelvraModule>})
