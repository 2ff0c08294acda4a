// Environment variables set for a test's scope: each variable set through a
// ScopedEnv gets back the value it had (or its absence) when the ScopedEnv
// restores, at its end or earlier through Restore().
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace vqtest {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv() { Restore(); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const char* name, const std::string& value) {
    Save(name);
    ::setenv(name, value.c_str(), 1);
  }
  void Unset(const char* name) {
    Save(name);
    ::unsetenv(name);
  }
  // Puts every variable back as it was, the last one set first.
  void Restore() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->had) {
        ::setenv(it->name.c_str(), it->value.c_str(), 1);
      } else {
        ::unsetenv(it->name.c_str());
      }
    }
    saved_.clear();
  }

 private:
  struct Saved {
    std::string name;
    bool had = false;
    std::string value;
  };

  void Save(const char* name) {
    const char* current = std::getenv(name);
    saved_.push_back(Saved{name, current != nullptr, current ? current : ""});
  }

  std::vector<Saved> saved_;
};

}  // namespace vqtest
