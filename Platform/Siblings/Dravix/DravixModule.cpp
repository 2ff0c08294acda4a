#include "Platform/Siblings/Dravix/DravixModule.h"

#include "Platform/Siblings/SiblingEntry.h"

namespace {
const uint32_t kDravixModule = 0x3A;
vq::ErrorCode NotYet() { return VQ_ERROR(kDravixModule, vq::kErrNotSupported); }
}  // namespace

vq::ErrorCode CDravixModule::RegisterTickCallback(VQTickCallback, void*) { return NotYet(); }
vq::ErrorCode CDravixModule::RegisterMessageCallback(VQImageCallback, void*) { return NotYet(); }
vq::ErrorCode CDravixModule::GetImageOpenValues(VQImageCallback*, void**) { return NotYet(); }
vq::ErrorCode CDravixModule::SetupTask(const char16_t*, const BYTE*, BYTE, BYTE) { return NotYet(); }
vq::ErrorCode CDravixModule::OnTaskFailed() { return NotYet(); }
vq::ErrorCode CDravixModule::CheckImage(DWORD, DWORD) { return NotYet(); }
vq::ErrorCode CDravixModule::SetIncrementalBase(const char16_t*, const char16_t*, DWORD, DWORD) { return NotYet(); }
vq::ErrorCode CDravixModule::SetDifferentialBase(const char16_t*, const char16_t*, DWORD, DWORD) { return NotYet(); }
vq::ErrorCode CDravixModule::ResolveImagePath(const char16_t*, DWORD, DWORD, DWORD, DWORD, char16_t*, DWORD) {
  return NotYet();
}
vq::ErrorCode CDravixModule::ResolveImagePathForMedia(const char16_t*, DWORD, DWORD, DWORD, DWORD, char16_t*,
                                                      DWORD) {
  return NotYet();
}
vq::ErrorCode CDravixModule::ListImageFiles(const char16_t*, DWORD, DWORD, DWORD, DWORD, BYTE*, DWORD*, DWORD) {
  return NotYet();
}

VQ_SIBLING_MODULE_EXPORTS(kDravixModule, {IDravix::kInterfaceId, &VqStaticCreator<IDravix, CDravixModule>})
