// The state documents last read, each with the stamp of its file (inode,
// size, modification and change times), so that a document read again and
// again (the mail profiles at every logon) is parsed once while its file
// stays. A document is replaced whole (LabState), so a changed one has a
// new inode and change time; one modified within the last seconds is not
// trusted to show a later change by its times and is read again.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace vq::lab {

class StateDocumentCache {
 public:
  struct Stamp {
    uint64_t inode = 0, size = 0;
    int64_t modified = 0, changed = 0;  // nanoseconds since 1970
    bool operator==(const Stamp& o) const {
      return inode == o.inode && size == o.size && modified == o.modified && changed == o.changed;
    }
  };

  // The stamp of a file; false when it cannot be had (no such file).
  static bool StampOf(const std::string& path, Stamp* stamp);

  bool Find(const std::string& path, const Stamp& stamp, nlohmann::json* document) const;
  void Put(const std::string& path, const Stamp& stamp, const nlohmann::json& document);

 private:
  struct Entry {
    Stamp stamp;
    nlohmann::json document;
  };
  mutable std::mutex lock_;
  std::map<std::string, Entry> entries_;
};

}  // namespace vq::lab
