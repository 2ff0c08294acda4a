// The operation object handed to the host (IOperate). It owns the backup
// object and forwards the host's operations to it.
#pragma once

#include "ExchangeBackup/IOperate.h"
#include "ExchangeBackup/VQBackup.h"
#include "ExchangeBackup/VQObject.h"

// The task kind of the Exchange mail backup.
enum : DWORD { kTaskKindExchangeMail = 10 };

class COmbrix : public CInterfaceImpl<IOperate> {
 public:
  COmbrix();
  ~COmbrix() override;

  vq::ErrorCode SetCallBack(VQHostCallback callback, void* context) override;
  // Forwards; a result of any kind other than 0, 26 and 41 is also told to
  // the extended diagnostic log. The result is returned unchanged.
  vq::ErrorCode Run(BYTE* commandBlock, DWORD size) override;
  vq::ErrorCode GetProgress(BYTE* buffer) override;
  vq::ErrorCode Cancel(DWORD ignored) override;
  vq::ErrorCode AddFilter(const BYTE* filterBlock) override;
  DWORD GetEmailText(char16_t* buffer, DWORD* size, vq::ErrorCode* error, DWORD format) override;

  // True when a task result is to be told to the extended diagnostic log.
  static bool IsReportedFailure(vq::ErrorCode result);

 private:
  CVQBackup* backup_;
};
