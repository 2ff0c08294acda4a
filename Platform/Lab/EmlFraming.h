// Finds the header block of an .eml as a mail reader does, so that odd but
// readable files are messages with their text kept:
//   a file whose first line is no header field has no header block: all of
//     it is the body;
//   a header block that runs into the body without a blank line ends at the
//     first line that is neither a header field nor its continuation, and
//     that line is the body's first;
//   a file that is no text at all (empty, a NUL byte in its first line, or
//     one header field name cut off before its colon) cannot be read.
#pragma once

#include <cstddef>
#include <string>

namespace vq::lab {

class EmlFraming {
 public:
  // ok false: the file cannot be read, reason says why. Else blankAt is
  // where the parser must be given the line break that ends the header
  // block (npos: the file has it, or has no header block and
  // headerless is set), lineBreak the file's own line break.
  struct Frame {
    bool ok = false;
    std::string reason;
    bool headerless = false;
    size_t blankAt = std::string::npos;
    const char* lineBreak = "\r\n";
  };

  static Frame Find(const std::string& bytes);
  // The text the MIME parser reads: the file, with the missing blank line
  // put in (or put first, for a file without a header block).
  static bool Reframe(const std::string& bytes, const Frame& frame, std::string* text);
};

}  // namespace vq::lab
