#include "ExchangeBackup/UserLogRecord.h"

#include <cstring>

#include "ExchangeBackup/LeBytes.h"

void CUserLogRecord::Zero() { std::memset(bytes_, 0, sizeof(bytes_)); }
void CUserLogRecord::SetLevel(uint32_t level) { vq::StoreU32(bytes_, kLevel, level); }
void CUserLogRecord::SetKind(uint32_t kind) { vq::StoreU32(bytes_, kKind, kind); }
void CUserLogRecord::SetCode(uint32_t code) { vq::StoreU32(bytes_, kCode, code); }
void CUserLogRecord::SetCommandCode(uint32_t code) { vq::StoreU32(bytes_, kCommandCode, code); }
void CUserLogRecord::SetTypeCode(uint32_t code) { vq::StoreU32(bytes_, kTypeCode, code); }
void CUserLogRecord::SetTaskId(const uint8_t id[16]) { std::memcpy(bytes_ + kTaskId, id, 16); }

void CUserLogRecord::SetTaskName(const char16_t* name) {
  // n stops at 79 to leave room for the terminator. All 80 units are then written, so a short or
  // null name leaves no tail of an earlier one.
  size_t n = 0;
  while (name != nullptr && n + 1 < kTaskNameChars && name[n] != 0) ++n;
  for (size_t i = 0; i < kTaskNameChars; ++i)
    vq::StoreU16(bytes_, kTaskName + 2 * i, i < n ? static_cast<uint16_t>(name[i]) : 0);
}

bool CUserLogRecord::SetText(const char16_t* text) { return vq::WriteFieldText(bytes_, kText, kTextChars, text); }
