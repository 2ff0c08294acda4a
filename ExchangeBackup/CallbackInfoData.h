// The host's callback and its context, as handed over by SetCallBack.
#pragma once

#include "ExchangeBackup/HostMessage.h"

// Keeps the function and its context together as one pair, both null until Set is called. Two
// pairs are equal only when both parts match, so the same function with another context counts as
// different.
class CCallbackInfoData {
 public:
  void Set(VQHostCallback function, void* context) {
    function_ = function;
    context_ = context;
  }
  VQHostCallback GetFunction() const { return function_; }
  void* GetContext() const { return context_; }

  bool operator==(const CCallbackInfoData& other) const {
    return function_ == other.function_ && context_ == other.context_;
  }
  bool operator!=(const CCallbackInfoData& other) const { return !(*this == other); }

 private:
  VQHostCallback function_ = nullptr;
  void* context_ = nullptr;
};
