/*
 * Builds failed outcomes and turns an outcome into one line of text, with "lab" standing in when
 * no file was named.
 */
#include "Platform/Lab/LabStatus.h"

#include <utility>

namespace vq::lab {

LabStatus LabStatus::Error(std::string file, std::string field, std::string message) {
  LabStatus status;
  status.failed_ = true;
  status.file_ = std::move(file);
  status.field_ = std::move(field);
  status.message_ = std::move(message);
  return status;
}

std::string LabStatus::ToString() const {
  if (!failed_) return "ok";
  std::string text = file_.empty() ? std::string("lab") : file_;
  if (!field_.empty()) text += ": " + field_;
  text += ": " + message_;
  return text;
}

}  // namespace vq::lab
