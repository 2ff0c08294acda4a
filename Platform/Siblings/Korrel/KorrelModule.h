// The Korrel stand-in's object. So far it answers its interface id and
// refuses the copy with kind 6.
#pragma once

#include "ExchangeBackup/Siblings/IKorrel.h"

class CKorrelModule : public CInterfaceImpl<IKorrel> {
 public:
  vq::ErrorCode CopyImage(const BYTE* request, VQCopyProgressCallback progress, void* context) override;
};
