// Test side of the image callback: hands out volume files in a temporary
// folder (vol0000.img, vol0001.img, ...) with an optional size limit, answers
// volume-path requests, and helps build parameter blocks and data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ExchangeBackup/ImageProc/ExchBkImage.h"
#include "tests/support/TestFiles.h"

class TestVolumes {
 public:
  explicit TestVolumes(const std::string& folder) : m_folder(folder) {}

  static DWORD Callback(void* context, DWORD message, void* data);

  std::string PathOf(uint32_t number) const;
  // The highest-numbered volume file in the folder (the chain's last).
  std::string LastVolume() const;
  std::vector<std::string> Files() const;
  const std::string& Folder() const { return m_folder; }

  uint64_t limit = 0;      // bytes offered per volume, 0 = no limit
  int endRequests = 0;     // request 7 with 0xFFFFFFFF
  int volumeRequests = 0;  // request 7 for a new volume
  DWORD answer = 0;        // result of every request

 private:
  std::string m_folder;
};

// A parameter block for writing (operation 0) or reading (1) a chain.
ImageParam WriteParam(uint8_t mode, uint8_t codec, uint8_t crypt, const std::string& lastVolume,
                      const char16_t* password = u"secret");
ImageParam ReadParam(const std::string& lastVolume, uint32_t index, const char16_t* password = u"secret");

// Deterministic test data: a mix of text-like runs and noise.
std::vector<uint8_t> MakeData(size_t size, uint32_t seed);

// Writes `data` as stream `id` of `node`; returns the code of the first
// failing step. `changed` receives the stream's changed flag.
vq::ErrorCode WriteWholeStream(CExchBkImage* image, DWORD node, DWORD id, const std::vector<uint8_t>& data,
                               DWORD* changed = nullptr, size_t chunk = 100000);
// Reads a whole stream through ReadStream.
vq::ErrorCode ReadWholeStream(CExchBkImage* image, DWORD node, DWORD id, std::vector<uint8_t>* data);

// Reads a file into memory; empty when it cannot be read.
using vqt::ReadAll;
using vqt::WriteAll;
// Bytes of stream blocks that the given volume holds (between its data start
// and the first section piece that the tail's descriptors name).
uint64_t StreamBytesInLastVolume(const std::string& path);
