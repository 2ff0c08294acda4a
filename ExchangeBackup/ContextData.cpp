#include "ExchangeBackup/ContextData.h"

#include <new>

#include "ExchangeBackup/ExchangeServerName.h"
#include "Platform/Win32/WideText.h"

int CContextData::Init() {
  if (serverName_ != nullptr) return 1;
  serverName_ = new (std::nothrow) char16_t[kServerNameChars];
  if (serverName_ == nullptr) return 0;
  serverName_[0] = 0;
  std::u16string name;
  if (!QueryExchangeServerName(&name) || name.empty()) {
    // No name: the next Init asks again instead of answering with none.
    Release();
    return 0;
  }
  VqWcsCopy(serverName_, kServerNameChars, name.c_str());
  return 1;
}

void CContextData::Release() {
  delete[] serverName_;
  serverName_ = nullptr;
}
