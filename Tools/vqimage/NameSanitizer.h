// File names for extracted nodes: a node's name as one safe path component.
#pragma once

#include <set>
#include <string>

// Replaces separators, control characters and the names "." and ".." so
// that the result can never leave the folder it is placed in; cuts it to a
// length every file system takes.
std::string SanitizeName(const std::string& name);
// `base` + `suffix`, made unique within `used` by a "~N" before the suffix.
std::string UniqueName(const std::string& base, const std::string& suffix, std::set<std::string>* used);
