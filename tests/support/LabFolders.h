// Walks a lab mailbox's folder tree, each folder before its children.
#pragma once

#include <functional>

#include "Platform/Lab/LabModel.h"

namespace vqtest {

inline void ForEachFolder(const vq::lab::Folder& folder, const std::function<void(const vq::lab::Folder&)>& visit) {
  visit(folder);
  for (const auto& child : folder.children) ForEachFolder(*child, visit);
}

}  // namespace vqtest
