// A sibling module for the loader's tests. Asked for:
//   IDravix (0x3A000): a creator of another type (an IKorrel creator);
//   IKorrel (0x3F000): an IKorrel creator that answers id 0x3F001;
//   IOrlund (0x2C000): a good IOrlund creator.
// SiblingProbeReleases (id) tells how often the creator handed out for that
// id was released.
#include <map>

#include "ExchangeBackup/Siblings/IDravix.h"
#include "ExchangeBackup/Siblings/IKorrel.h"
#include "ExchangeBackup/Siblings/IOrlund.h"

namespace {

std::map<DWORD, int>& Releases() {
  static std::map<DWORD, int> counts;
  return counts;
}

template <class I, class T>
class CCountingCreator : public CVqCreator<I, T> {
 public:
  CCountingCreator(DWORD answeredId, DWORD askedId) : CVqCreator<I, T>(answeredId), askedId_(askedId) {}
  ULONG Release() override {
    ++Releases()[askedId_];
    return CVqCreator<I, T>::Release();
  }

 private:
  DWORD askedId_;
};

class CProbeKorrel : public CInterfaceImpl<IKorrel> {
 public:
  vq::ErrorCode CopyImage(const BYTE*, VQCopyProgressCallback, void*) override { return 0; }
};

class CProbeOrlund : public CInterfaceImpl<IOrlund> {
 public:
  vq::ErrorCode Open(DWORD) override { return 0; }
  vq::ErrorCode Close() override { return 0; }
  vq::ErrorCode Write(const BYTE*) override { return 0; }
};

}  // namespace

VQ_EXPORT vq::ErrorCode VQCreateObject(DWORD, DWORD interfaceId, IVqCreator** out) {
  static CCountingCreator<IKorrel, CProbeKorrel> wrongType(IDravix::kInterfaceId, IDravix::kInterfaceId);
  static CCountingCreator<IKorrel, CProbeKorrel> wrongId(IKorrel::kInterfaceId + 1, IKorrel::kInterfaceId);
  static CCountingCreator<IOrlund, CProbeOrlund> good(IOrlund::kInterfaceId, IOrlund::kInterfaceId);
  switch (interfaceId) {
    case IDravix::kInterfaceId: *out = &wrongType; break;
    case IKorrel::kInterfaceId: *out = &wrongId; break;
    case IOrlund::kInterfaceId: *out = &good; break;
    default: return VQ_ERROR(0x7F, vq::kErrNotSupported);
  }
  VqModuleLock();
  return 0;
}

VQ_EXPORT BOOL VQCanUnloadNow() { return VqModuleLockCount() == 0 ? 1 : 0; }

VQ_EXPORT int SiblingProbeReleases(DWORD interfaceId) { return Releases()[interfaceId]; }
