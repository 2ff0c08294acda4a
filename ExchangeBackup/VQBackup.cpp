#include "ExchangeBackup/VQBackup.h"

#include <new>

#include "ExchangeBackup/AutoFlag.h"
#include "ExchangeBackup/BackupCommonData.h"
#include "ExchangeBackup/BackupCommonHelper.h"
#include "ExchangeBackup/BackupStatInfo.h"
#include "ExchangeBackup/BaseContextChecker.h"
#include "ExchangeBackup/CommandBlock.h"
#include "ExchangeBackup/DiagLog.h"
#include "ExchangeBackup/EnablePrivilege.h"
#include "ExchangeBackup/FilterBlock.h"
#include "ExchangeBackup/ImageCallbackDispatcher.h"
#include "ExchangeBackup/SLInitor.h"
#include "ExchangeBackup/SingletonT.h"
#include "ExchangeBackup/TaskScope.h"

using vq::ErrorCode;

namespace {

const char16_t kRestorePrivilege[] = u"SeRestorePrivilege";
const char16_t kBackupPrivilege[] = u"SeBackupPrivilege";

ErrorCode General() { return VQ_ERROR(vq::kModuleFrame, vq::kErrGeneral); }
ErrorCode InvalidArgument() { return VQ_ERROR(vq::kModuleFrame, vq::kErrInvalidArgument); }

// A task that ran to its end (its image finished, or nothing changed since
// the base) while the walk reported failed items completed with failed
// items: the host must not take it for plain success. The failed items win
// over "nothing changed", which would hide them; the image, its check and
// the copy are what the walk's own result made of them.
ErrorCode WithFailedItems(ErrorCode result) {
  if (result != 0 && vq::ErrorKind(result) != vq::kErrNoChange) return result;
  if (CSingletonT<CBackupStatInfo>::Instance().FailedItems() == 0) return result;
  return VQ_ERROR(vq::kModuleFrame, vq::kErrCompletedWithFailures);
}

}  // namespace

CVQBackup::CVQBackup(DWORD taskKind) {
  // A privilege that cannot be enabled is only logged; whether the object counts as started
  // depends on StartUp alone.
  if (!EnablePrivilege(kRestorePrivilege, true)) FrameLogError(u"Enable Restore Privilege Fail");
  if (!EnablePrivilege(kBackupPrivilege, true)) FrameLogError(u"Enable Backup Privilege Fail");
  started_ = StartUp(taskKind);
}

int CVQBackup::StartUp(DWORD taskKind) {
  if (taskKind == 0) return 0;
  factory_ = new (std::nothrow) CBackupFactory;
  if (factory_ == nullptr) return 0;
  // From here on a failure leaves factory_ set while started_ becomes 0. The destructor relies on
  // that split: it still releases the factory, but calls UnInit only after a successful Init.
  if (factory_->Create(taskKind) != 0) return 0;
  return CSLInitor().Init();
}

CVQBackup::~CVQBackup() {
  // Teardown runs backwards: the factory's objects go while the shared singletons are still up,
  // and the privileges are given back last, in reverse order of enabling.
  if (factory_ != nullptr) {
    factory_->Release();
    delete factory_;
    factory_ = nullptr;
  }
  if (started_ != 0) CSLUnInitor().UnInit();
  EnablePrivilege(kBackupPrivilege, false);
  EnablePrivilege(kRestorePrivilege, false);
}

ErrorCode CVQBackup::SetCallBack(VQHostCallback callback, void* context) {
  if (started_ == 0) return General();
  if (callback == nullptr || context == nullptr) return InvalidArgument();
  CSingletonT<CBackupCommonData>::Instance().SetCallback(callback, context);
  CSingletonT<CBackupCommonHelper>::Instance().RegisterImageCallbacks(&DispatchImageCallback, &OnImageTick);
  return 0;
}

ErrorCode CVQBackup::AddFilter(const BYTE* filterBlock) {
  if (started_ == 0) return General();
  ErrorCode r = CheckFilterBlock(filterBlock);
  if (r != 0) return r;
  r = CSingletonT<CBackupCommonData>::Instance().SetFilter(filterBlock, false);
  return FrameFail(u"Set Filers Fail", r);
}

ErrorCode CVQBackup::Cancel(DWORD) {
  if (started_ == 0) return General();
  // Raises a flag in the shared data and returns at once; it does not wait for a running task to
  // stop.
  CSingletonT<CBackupCommonData>::Instance().SetCancel();
  return 0;
}

ErrorCode CVQBackup::GetProgress(BYTE* buffer) {
  if (started_ == 0) return General();
  if (buffer == nullptr) return InvalidArgument();
  // An answer of 0 does not prove that data was written: without a progress handler the buffer
  // keeps its contents.
  if (factory_ != nullptr && factory_->GetProgressHandler() != nullptr)
    factory_->GetProgressHandler()->CopyProgress(buffer);
  return 0;
}

DWORD CVQBackup::GetEmailText(char16_t* buffer, DWORD* size, ErrorCode* error, DWORD format) {
  if (started_ == 0) return 0;
  if (format != 1) {
    if (error != nullptr) *error = VQ_ERROR(vq::kModuleFrame, vq::kErrNotSupported);
    return 0;
  }
  IBackupHelper* helper = factory_ != nullptr ? factory_->GetHelper() : nullptr;
  if (helper == nullptr) {
    if (error != nullptr) *error = General();
    return 0;
  }
  return helper->GetEmailText(buffer, size, error);
}

ErrorCode CVQBackup::Run(BYTE* commandBlock, DWORD size) {
  FrameLogInfo(u"Start");
  CAutoFlag running(1);
  if (started_ == 0) return FrameFail(u"Not Init", General(), FrameFailLine::kTextOnly);
  // The option flags and the item counters belong to this task; the cancel
  // flag stays set until the end of the task it was meant for.
  CTaskScope task;
  return RunTask(commandBlock, size);
}

ErrorCode CVQBackup::RunTask(BYTE* commandBlock, DWORD size) {
  ErrorCode r = CBaseContextChecker().Check();
  if (r != 0) return FrameFail(u"Base Context Checker Fail", r, FrameFailLine::kTextOnly);
  IBackupHelper* helper = factory_ != nullptr ? factory_->GetHelper() : nullptr;
  IBackupFlow* flow = factory_ != nullptr ? factory_->GetFlow() : nullptr;
  if (helper == nullptr || flow == nullptr) {
    return FrameFail(u"Object Factory isn't inited", General(), FrameFailLine::kTextOnly);
  }

  bool configured = false;
  bool failed = false;
  // A block whose length fields disagree with its size, or that is too short
  // for the fields the task reads, is refused before any of them is read.
  r = CheckCommandBlock(commandBlock, size);
  if (r == 0) r = helper->Configure(commandBlock);
  if (r != 0) {
    FrameLogError(u"Configure Fail", r);
  } else {
    helper->StartProgress();
    configured = true;
    if ((r = helper->CheckParameters(commandBlock, size)) != 0) {
      FrameLogError(u"Check Backup Parameters Fail", r);
    } else {
      helper->StepBegin();
      helper->EmailStartTime();
      if ((r = flow->Prepare()) != 0) {
        FrameLogError(u"Prepare Backup Fail", r);
      } else {
        FrameLogInfo(u"Backup......");
        r = flow->HandleBackup();
        if (r != 0) {
          if (vq::ErrorKind(r) != vq::kErrNoChange) FrameLogError(u"Handle Backup Fail", r);
          failed = true;
        } else if ((r = flow->CheckImage()) != 0) {
          FrameLogError(u"Check Image Files Fail", r);
          failed = true;
        } else {
          const ErrorCode copy = flow->HandleBackupCopy();
          if (copy != 0) FrameLogError(u"Handle Backup Copy Fail", copy);
        }
        r = WithFailedItems(r);
      }
    }
  }

  flow->End(r, failed);
  if (configured) {
    helper->EmailBody(r);
    helper->StepEnd(r);
  }
  helper->EndProgress(r);
  if (r == 0)
    FrameLogInfo(u"End Successfully");
  else if (vq::ErrorKind(r) == vq::kErrNoChange)
    FrameLogInfo(u"No modification, no backup needed.");
  else if (vq::ErrorKind(r) == vq::kErrCompletedWithFailures)
    FrameLogInfo(u"End with failed items");
  else
    FrameLogInfo(u"Fail");
  return r;
}
