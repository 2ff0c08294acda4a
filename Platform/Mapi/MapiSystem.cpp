/*
 * Turns a FILETIME into calendar fields by integer arithmetic: whole days since 1601 give the date
 * and the weekday, the rest of the day gives the time. A rejected input leaves the output
 * untouched, since the fields are written after the last check.
 */
#include "Platform/Mapi/MapiSystem.h"

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* out) {
  if (!fileTime || !out) return FALSE;
  uint64_t ticks = (static_cast<uint64_t>(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime;
  if (ticks >= 0x8000000000000000ull) return FALSE;
  uint64_t ms = ticks / 10000;
  uint64_t days = ms / 86400000ull;
  uint64_t rest = ms % 86400000ull;
  // 1601-01-01 was a Monday.
  WORD dayOfWeek = static_cast<WORD>((days + 1) % 7);
  // The civil date of the days since 1970-01-01 (134774 days after 1601-01-01).
  int64_t z = static_cast<int64_t>(days) - 134774 + 719468;
  // Years start in March here, so a leap day comes last in its year. Day 0 gives z 584694, era 4,
  // doe 306 and mp 10: 1 January 1601.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  if (y > 30827) return FALSE;
  out->wYear = static_cast<WORD>(y);
  out->wMonth = static_cast<WORD>(m);
  out->wDay = static_cast<WORD>(d);
  out->wDayOfWeek = dayOfWeek;
  out->wHour = static_cast<WORD>(rest / 3600000);
  out->wMinute = static_cast<WORD>(rest / 60000 % 60);
  out->wSecond = static_cast<WORD>(rest / 1000 % 60);
  out->wMilliseconds = static_cast<WORD>(rest % 1000);
  return TRUE;
}
