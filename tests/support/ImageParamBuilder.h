// The image parameter blocks of the tests and benchmarks, built field by
// field from an all-zero block:
//   ImageParam p = vqtest::ImageParamBuilder().Codec(1).NewChain().Storage(path).Build();
#pragma once

#include <cstdint>
#include <string>

#include "ExchangeBackup/ImageProc/ImageParam.h"
#include "Platform/Win32/WideText.h"

namespace vqtest {

// Each setter changes the one block in p_ and returns the builder for chaining. Setting a field
// twice keeps the later value.
class ImageParamBuilder {
 public:
  ImageParamBuilder& Mode(uint8_t mode) {
    p_.nBackupMode = mode;
    return *this;
  }
  ImageParamBuilder& Codec(uint8_t codec) {
    p_.nCompressLevel = codec;
    return *this;
  }
  ImageParamBuilder& Crypt(uint8_t model) {
    p_.nCryptModel = model;
    return *this;
  }
  ImageParamBuilder& Task(const ImageGuid& id) {
    p_.taskId = id;
    return *this;
  }
  // The task id data1, data2, data3, then data4[i] = first4 + i.
  ImageParamBuilder& Task(uint32_t d1, uint16_t d2, uint16_t d3, uint8_t first4) {
    p_.taskId.data1 = d1;
    p_.taskId.data2 = d2;
    p_.taskId.data3 = d3;
    // A first4 of 0x80 gives 0x80 to 0x87; past 0xFF the cast wraps to 0.
    for (int i = 0; i < 8; ++i) p_.taskId.data4[i] = static_cast<uint8_t>(first4 + i);
    return *this;
  }
  ImageParamBuilder& Index(uint32_t index) {
    p_.nBackupIndex = index;
    return *this;
  }
  // nBackupIndex all ones, as the creating caller passes it.
  ImageParamBuilder& NewChain() { return Index(0xFFFFFFFFu); }
  // The last two arguments are hour and weekday, so 9, 6 means nine o'clock on weekday 6, not six
  // minutes past. Leaving them out sets both to 0, even after an earlier call.
  ImageParamBuilder& Created(uint16_t year, uint8_t month, uint8_t day, uint8_t hour = 0, uint8_t weekday = 0) {
    p_.tmCreate.year = year;
    p_.tmCreate.month = month;
    p_.tmCreate.day = day;
    p_.tmCreate.hour = hour;
    p_.tmCreate.weekday = weekday;
    return *this;
  }
  ImageParamBuilder& Interactive() {
    p_.bInteractive = 1;
    return *this;
  }
  ImageParamBuilder& MediaType(uint32_t type) {
    p_.nMediaType = type;
    return *this;
  }
  ImageParamBuilder& ImageName(const char16_t* name) {
    // The number in these text setters is the room in char16_t units given to the copy, and must
    // not exceed the field's array.
    VqWcsCopy(p_.szImageName, 260, name);
    return *this;
  }
  ImageParamBuilder& TaskName(const char16_t* name) {
    VqWcsCopy(p_.szTaskName, 80, name);
    return *this;
  }
  ImageParamBuilder& Password(const char16_t* password) {
    VqWcsCopy(p_.szPassword, 64, password);
    return *this;
  }
  ImageParamBuilder& Storage(const char16_t* path) {
    VqWcsCopy(p_.Storage.szPath, 260, path);
    return *this;
  }
  // The converted text is a temporary that lives until the inner call returns, long enough for the
  // copy.
  ImageParamBuilder& Storage(const std::string& path) { return Storage(VqUtf8ToWide(path).c_str()); }
  ImageParamBuilder& Operation(uint32_t op) {
    p_.nOperation = op;
    return *this;
  }

  // Returns a copy, so one builder can go on to make variants without touching blocks already
  // built.
  ImageParam Build() const { return p_; }

 private:
  ImageParam p_;
};

}  // namespace vqtest
