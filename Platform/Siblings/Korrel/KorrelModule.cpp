#include "Platform/Siblings/Korrel/KorrelModule.h"

#include "Platform/Siblings/SiblingEntry.h"

namespace {
const uint32_t kKorrelModule = 0x3F;
}

vq::ErrorCode CKorrelModule::CopyImage(const BYTE*, VQCopyProgressCallback, void*) {
  return VQ_ERROR(kKorrelModule, vq::kErrNotSupported);
}

VQ_SIBLING_MODULE_EXPORTS(kKorrelModule, {IKorrel::kInterfaceId, &VqStaticCreator<IKorrel, CKorrelModule>})
