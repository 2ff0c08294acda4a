// The outcome of a lab operation: success, or an error that names the file
// and the field at fault, so that a person can mend a bad lab at once.
#pragma once

#include <string>

namespace vq::lab {

class LabStatus {
 public:
  LabStatus() = default;

  static LabStatus Ok() { return LabStatus(); }
  // file: the lab file at fault, relative to the lab folder ("lab.json",
  // "mail/alice/Inbox/0001.eml"); field: the field inside it
  // ("servers[0].storageGroups[1].name"), empty when the whole file is meant.
  static LabStatus Error(std::string file, std::string field, std::string message);

  bool ok() const { return !failed_; }
  const std::string& file() const { return file_; }
  const std::string& field() const { return field_; }
  const std::string& message() const { return message_; }

  // "lab.json: servers[0].name: missing" (the field part only when set).
  std::string ToString() const;

 private:
  bool failed_ = false;
  std::string file_;
  std::string field_;
  std::string message_;
};

}  // namespace vq::lab
