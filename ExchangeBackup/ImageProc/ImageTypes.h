// Small value types of the image records: the task id and the creation time.
#pragma once

#include <cstdint>
#include <cstring>

#include "ExchangeBackup/ImageProc/ByteOrder.h"

// A GUID as stored: u32, u16, u16, then 8 bytes (16 bytes little-endian).
struct ImageGuid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};

  static constexpr size_t kSize = 16;
  void Store(uint8_t* p) const {
    vq::StoreU32(p, data1);
    vq::StoreU16(p + 4, data2);
    vq::StoreU16(p + 6, data3);
    std::memcpy(p + 8, data4, 8);
  }
  static ImageGuid Load(const uint8_t* p) {
    ImageGuid g;
    g.data1 = vq::LoadU32(p);
    g.data2 = vq::LoadU16(p + 4);
    g.data3 = vq::LoadU16(p + 6);
    std::memcpy(g.data4, p + 8, 8);
    return g;
  }
  bool operator==(const ImageGuid& o) const {
    return data1 == o.data1 && data2 == o.data2 && data3 == o.data3 && std::memcmp(data4, o.data4, 8) == 0;
  }
};

// Creation time in local time (8 bytes): u16 year, then month 1-12, day 1-31,
// hour, minute, second and weekday (0 = Sunday), one byte each.
struct ImageTime {
  uint16_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint8_t weekday = 0;

  static constexpr size_t kSize = 8;
  void Store(uint8_t* p) const {
    vq::StoreU16(p, year);
    p[2] = month;
    p[3] = day;
    p[4] = hour;
    p[5] = minute;
    p[6] = second;
    p[7] = weekday;
  }
  static ImageTime Load(const uint8_t* p) {
    ImageTime t;
    t.year = vq::LoadU16(p);
    t.month = p[2];
    t.day = p[3];
    t.hour = p[4];
    t.minute = p[5];
    t.second = p[6];
    t.weekday = p[7];
    return t;
  }
};
