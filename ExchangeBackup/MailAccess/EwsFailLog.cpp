/*
 * Puts a failed step into the mail log in one common line format.
 */
#include "ExchangeBackup/MailAccess/EwsFailLog.h"

#include "ExchangeBackup/MailAccess/MailLog.h"

void WriteFailStep(const char16_t* method, int line, uint32_t value) {
  WriteMailLog(MAIL_FAIL_AT_LINE, method, line, static_cast<uint64_t>(value));
}
