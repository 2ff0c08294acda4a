/*
 * Turns each CopyImage call into a journal line, then either answers the code chosen through the
 * control interface or hands the request to a fresh CKorrelCopy. The export table serves the copy
 * interface and that control, and both work on the one journal.
 */
#include "Platform/Siblings/Korrel/KorrelModule.h"

#include <string>

#include "ExchangeBackup/LeBytes.h"
#include "Platform/Siblings/Korrel/KorrelCopy.h"
#include "Platform/Siblings/SiblingEntry.h"
#include "Platform/Win32/WideText.h"

namespace {

using CKorrelControl = CStandInControlT<KorrelJournal>;

std::string RequestText(const BYTE* request, size_t offset, size_t chars) {
  return VqWideToUtf8(vq::LoadFieldText(request, offset, chars));
}

}  // namespace

CStandInJournal& KorrelJournal() {
  // Built on first use and shared from then on; every caller gets a reference to this same object.
  static CStandInJournal journal;
  return journal;
}

vq::ErrorCode CKorrelModule::CopyImage(const BYTE* request, VQCopyProgressCallback progress, void* context) {
  std::string line = "CopyImage";
  if (request != nullptr)
    line += " " + RequestText(request, KorrelCopyRequest::kImagePath, KorrelCopyRequest::kImagePathChars) + " -> " +
            RequestText(request, KorrelCopyRequest::kDestination, KorrelCopyRequest::kDestinationChars);
  // Recorded before the chosen answer is looked up, so calls that never reach the copy are
  // journalled too.
  KorrelJournal().Record(line);
  DWORD chosen = 0;
  if (KorrelJournal().Chosen("CopyImage", &chosen)) return chosen;
  vq::korrel::CKorrelCopy copy;
  return copy.Copy(request, progress, context);
}

VQ_SIBLING_MODULE_EXPORTS(vq::korrel::kModule, {IKorrel::kInterfaceId, &VqStaticCreator<IKorrel, CKorrelModule>},
                          {IStandInControl::kInterfaceId, &VqStaticCreator<IStandInControl, CKorrelControl>})
