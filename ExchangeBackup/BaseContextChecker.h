// Checks, at the start of a task, that the host has handed over its
// callback and its filter.
#pragma once

#include "ExchangeBackup/VQError.h"

class CBaseContextChecker {
 public:
  // Kind 5 with "AddFilter must be done" or "SetCallBack must be done".
  vq::ErrorCode Check();
};
