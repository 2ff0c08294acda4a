// The Tessam stand-in's objects: the diagnostic log and its extension.
#pragma once

#include "ExchangeBackup/Siblings/ILog.h"

class CTessamLog : public CInterfaceImpl<ILog> {
 public:
  vq::ErrorCode Log(int level, int moduleId, const char16_t* format, ...) override;
};

// Records the after-failure notice as a line of the diagnostic log
// (level 0, module 0, "OnTaskFailed").
class CTessamLogEx : public CInterfaceImpl<ILogEx> {
 public:
  vq::ErrorCode OnTaskFailed() override;
};
