// The context check of a backup task: the Exchange information store service
// must run. A disabled service is switched to demand start, a stopped one is
// started; the check never stops the task.
#pragma once

#include "ExchangeBackup/WinSvcHandler.h"

class CContextHandler {
 public:
  // 1 when the information store service could be opened (whether it then
  // runs is left to the later steps), else 0.
  BOOL Check();
  BOOL CheckService(const char16_t* name);

  static constexpr const char16_t* kInformationStore = u"MSExchangeIS";

 private:
  CWinSvcHandler service_;
};
