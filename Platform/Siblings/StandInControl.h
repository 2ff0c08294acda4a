// Test interface of the sibling stand-ins: a second interface that a module
// serves beside its own, for tests only. Through it a test sees the calls the
// module received and makes any of its operations answer a chosen code.
//
// A test obtains it like any object of the module: VQCreateObject with
// kStandInControlId, then the creator's CreateInstance. The journal and the
// chosen answers belong to the module (one per process), so every object of
// the module shares them.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ExchangeBackup/VQObject.h"

class VQ_INTERFACE IStandInControl : public IVQCommon {
 public:
  static constexpr DWORD kInterfaceId = 0xFFF01;

  // Forgets the journal and every chosen answer.
  virtual void Reset() = 0;
  // The named operation answers code from now on; 0 gives it back its own
  // answer.
  virtual void SetResult(const char* operation, DWORD code) = 0;
  // The calls since the last reset, one line each ("Operation args"), joined
  // with '\n'; copied into buffer (size bytes, terminator included). Returns
  // the length of the whole journal.
  virtual DWORD Journal(char* buffer, DWORD size) = 0;
};

// The journal and chosen answers of one module.
class CStandInJournal {
 public:
  void Record(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  // True and the chosen code when a test chose one for the operation.
  bool Chosen(const char* operation, DWORD* code) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = results_.find(operation);
    if (it == results_.end()) return false;
    *code = it->second;
    return true;
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
    results_.clear();
  }
  void SetResult(const char* operation, DWORD code) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (code == 0)
      results_.erase(operation);
    else
      results_[operation] = code;
  }
  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const std::string& line : lines_) all += line + "\n";
    return all;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::map<std::string, DWORD> results_;
};

// The control object over a module's journal (Journal: a function giving it).
template <CStandInJournal& (*JournalOf)()>
class CStandInControlT : public CInterfaceImpl<IStandInControl> {
 public:
  void Reset() override { JournalOf().Reset(); }
  void SetResult(const char* operation, DWORD code) override {
    if (operation != nullptr) JournalOf().SetResult(operation, code);
  }
  DWORD Journal(char* buffer, DWORD size) override {
    const std::string text = JournalOf().Text();
    if (buffer != nullptr && size > 0) {
      const size_t n = text.size() < size - 1 ? text.size() : size - 1;
      text.copy(buffer, n);
      buffer[n] = 0;
    }
    return static_cast<DWORD>(text.size());
  }
};
