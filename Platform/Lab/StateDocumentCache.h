// The state documents last read, each with the stamp of its file (inode,
// size, modification and change times), so that a document read again and
// again (the mail profiles at every logon) is parsed once while its file
// stays. A document is replaced whole (LabState), so a changed one has a
// new inode and change time; one modified within the last seconds is not
// trusted to show a later change by its times and is read again.
//
// While the kernel's notices of changes in the state folder vouch for it
// (StateWatch.h), a document kept since is answered without a look at its
// file, a recent one too, and so is a document that does not exist: any
// change to its name in the folder takes that trust away.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "Platform/Lab/StateWatch.h"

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

  // folder: the state folder, whose notices are watched; empty: none.
  explicit StateDocumentCache(std::string folder = std::string());

  // The stamp of a file; false when it cannot be had (no such file).
  static bool StampOf(const std::string& path, Stamp* stamp);

  // Marks the start of a read: what is put with the mark it gives is
  // trusted while no notice came between (0: the notices vouch for nothing).
  uint64_t Begin();
  // A document that the notices vouch for (an empty object: no such file).
  bool FindWatched(const std::string& path, nlohmann::json* document);
  bool Find(const std::string& path, const Stamp& stamp, nlohmann::json* document) const;
  void Put(const std::string& path, const Stamp& stamp, const nlohmann::json& document, uint64_t begun);
  // A document found not to exist.
  void PutMissing(const std::string& path, uint64_t begun);

 private:
  struct Entry {
    Stamp stamp;
    nlohmann::json document;
    bool exists = true;
    bool watched = false;  // vouched for by the notices
  };
  void DrainLocked();

  std::string folder_;
  mutable std::mutex lock_;
  std::map<std::string, Entry> entries_;
  StateWatch watch_;
  bool vouching_ = false;
  uint64_t sequence_ = 1;  // counts the notices and the losses of trust
};

}  // namespace vq::lab
