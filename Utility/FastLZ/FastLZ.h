// A codec for the FastLZ block format, levels 1 and 2.
//
// A block is one call's output, decoded in one go into a buffer whose size
// the caller knows. The top three bits of byte 0 hold the level minus one;
// the first instruction is a literal run whose control byte is byte0 & 31.
// Each instruction starts with a control byte c:
//   c < 32   literal run of c + 1 bytes
//   c >= 32  match: len = (c >> 5) - 1, hi = c & 31; when len == 6 the
//            length goes on (level 1: one byte added; level 2: bytes added
//            while each is 255); then lo; the match starts hi*256 + lo + 1
//            bytes back. Level 2: lo == 255 with hi == 31 is followed by two
//            bytes d (high byte first) and the match starts d + 8192 back.
//            The match is len + 3 bytes, copied byte by byte (it may overlap
//            the bytes it produces).
// Level 1 reaches 8192 bytes back with matches up to 264 bytes; level 2
// reaches 8191 near and 8192 + 65535 far, with lengths unbounded.
//
// Output of this codec is read by any decoder of the format, and this
// decoder reads any encoder's blocks. The decoder refuses a match before the
// start of the output, a run or match past the output limit and input that
// ends inside an instruction.
#pragma once

#include <cstddef>

namespace fastlz {

// An output size that always holds the compressed form of `length` bytes.
int CompressBound(int length);

// Compresses at level 1 or 2 into at most `capacity` bytes. Returns the
// length written; 0 when the input is empty, the level is not 1 or 2, an
// argument is null or the output would not fit.
int CompressLevel(int level, const void* input, int length, void* output, int capacity);

// Level 1 for inputs below 65,536 bytes, level 2 from there.
int Compress(const void* input, int length, void* output, int capacity);

// Decodes one block into at most `maxout` bytes. Returns the decoded length;
// 0 for input that breaks the format (or empty input).
int Decompress(const void* input, int length, void* output, int maxout);

}  // namespace fastlz
