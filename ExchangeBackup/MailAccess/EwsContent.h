// Writing an EWS message's content bytes (the adapter's byte array) into the
// message buffer or a file; shared by the message kinds of both adapters.
// Lines are the failed-step lines of the calling method.
#pragma once

#include "Platform/Com/SafeArray.h"

class MapiBufferImpl;

namespace vq::mail {

// What the message kinds of both adapters answer for their content.
enum ContentResult {
  kContentWritten = 0,
  kContentNoSource = -1,     // no adapter message, no buffer, or the bytes cannot be reached
  kContentMissing = -2,      // no content, no path, or 4 GiB or more for the buffer
  kContentNoFile = -3,       // the file cannot be opened
  kContentUnreachable = -4,  // the file's bytes cannot be reached
  kContentNotWritten = -5,
};

// The bytes into the buffer (SetSize, then WriteAt from offset 0): the
// SetSize or WriteAt result; kContentNoSource when the bytes cannot be
// reached (logged with the system error) or there is no buffer;
// kContentMissing when they are 4 GiB or more (nothing is written).
int WriteContentToBuffer(const char16_t* method, int accessLine, SAFEARRAY* content, MapiBufferImpl* buffer);

// The bytes into the file at path from its start, the file cut to their
// length: kContentWritten, kContentNoFile, kContentUnreachable, or
// kContentNotWritten (also when they are 4 GiB or more).
int WriteContentToFile(const char16_t* method, int openLine, int accessLine, SAFEARRAY* content, const char16_t* path);

}  // namespace vq::mail
