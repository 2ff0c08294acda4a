#include "ExchangeBackup/ExchangeServerName.h"

#include "ExchangeBackup/ExchangeAdmin/ESEHelper.h"
#include "Platform/Win32/WideText.h"

bool QueryExchangeServerName(std::u16string* name) {
  ESE::CESEHelper helper(false);
  const WCHAR* text = helper.GetServerName();
  if (text == nullptr) return false;
  *name = VqWideView(text);
  return !name->empty();
}
