/*
 * Builds the server name from the host name's first label, upper-cased and cut to 15 characters:
 * "mail01.corp.local" gives "MAIL01".
 */
#include "ExchangeBackup/ExchangeServerName.h"

#include <unistd.h>

#include <cctype>

bool QueryExchangeServerName(std::u16string* name) {
  char host[256] = {};
  if (gethostname(host, sizeof(host) - 1) != 0) return false;
  name->clear();
  for (size_t i = 0; host[i] != 0 && host[i] != '.' && name->size() < 15; ++i)
    name->push_back(static_cast<char16_t>(std::toupper(static_cast<unsigned char>(host[i]))));
  return !name->empty();
}
