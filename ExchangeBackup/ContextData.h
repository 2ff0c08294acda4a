// The Exchange server the task addresses and the context flag of the flow.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class CContextData {
 public:
  static constexpr size_t kServerNameChars = 16;

  CContextData() = default;
  ~CContextData() { Release(); }
  CContextData(const CContextData&) = delete;
  CContextData& operator=(const CContextData&) = delete;

  // Learns the server name (the cluster's virtual server name when this
  // node owns Exchange, else the computer's name); 1 when it is known.
  int Init();
  void Release();

  const char16_t* GetServerName() const { return serverName_; }
  void SetContextFlag(uint32_t flag) { contextFlag_.store(flag); }
  uint32_t GetContextFlag() const { return contextFlag_.load(); }

 private:
  char16_t* serverName_ = nullptr;
  std::atomic<uint32_t> contextFlag_{0};
};
