// The Korrel stand-in's object: the backup copy of a task's image set into a
// local destination folder (KorrelCopy.h), with its progress. Every call is
// recorded in the module's journal (StandInControl.h), and a test can make
// the copy answer a chosen code.
#pragma once

#include "ExchangeBackup/Siblings/IKorrel.h"
#include "Platform/Siblings/StandInControl.h"

CStandInJournal& KorrelJournal();

class CKorrelModule : public CInterfaceImpl<IKorrel> {
 public:
  vq::ErrorCode CopyImage(const BYTE* request, VQCopyProgressCallback progress, void* context) override;
};
