// A file's bytes read whole: sized by the file, read straight into the string.
#pragma once

#include <string>

namespace vq::lab {

class WholeFile {
 public:
  // False when the file cannot be opened or an error cuts its reading short.
  static bool Read(const std::string& path, std::string* bytes);
};

}  // namespace vq::lab
