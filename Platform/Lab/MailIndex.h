// What the lab learned about its message files, kept in the state folder
// from one load to the next (MailIndexRecord.h): each file's stamp, content
// hash and the message's modification time. A file whose hash differs from
// the one kept has changed, and its message gets a new modification time,
// as a mail store gives one to a message whose content changes.
//
// A load reads the index once (Open), asks it about each file (Find) and
// writes back what it found when anything differs (Save): files no longer
// there drop out. The records go out in the order the load gives them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Platform/Lab/LabState.h"
#include "Platform/Lab/MailIndexRecord.h"

namespace vq::lab {

class MailIndex {
 public:
  // A missing or damaged index is an empty one: it is only learned again.
  void Open(const LabState& state);
  const KeptMailIndexRecord* Find(std::string_view path) const;
  // What a message's record is kept under: "<alias>/<path below the
  // mailbox folder>".
  static std::string PathOf(const Message& message);

  // count records, each once, of distinct messages; recordAt gives each.
  // Failing to keep the index costs time at the next load, nothing else.
  // afterPiece, when given, runs after each piece of the file goes out.
  LabStatus Save(LabState* state, size_t count, const std::function<const MailIndexRecord&(size_t)>& recordAt,
                 const std::function<void()>& afterPiece = {});

  // The modification time of a message whose content differs from the one
  // kept: its file's time in whole seconds (what every adapter shows),
  // later than the time kept.
  static FileTime ChangedAt(FileTime kept, FileTime fileTime);

 private:
  // The file as read: the kept records' paths and properties are views of it.
  std::string bytes_;
  std::unordered_map<std::string_view, KeptMailIndexRecord> kept_;
};

}  // namespace vq::lab
