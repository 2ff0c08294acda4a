// Writing an EWS message's content bytes (the adapter's byte array) into the
// message buffer or a file; shared by the message kinds of both adapters.
// Lines are the failed-step lines of the calling method.
#pragma once

#include "Platform/Com/SafeArray.h"

class MapiBufferImpl;

namespace vq::mail {

// The bytes into the buffer (SetSize, then WriteAt from offset 0): the
// SetSize or WriteAt result; -1 when the bytes cannot be reached (logged
// with the system error) or there is no buffer; -2 when they are 4 GiB or
// more (nothing is written).
int WriteContentToBuffer(const char16_t* method, int accessLine, SAFEARRAY* content, MapiBufferImpl* buffer);

// The bytes into the file at path from its start, the file cut to their
// length: 0; -3 the file cannot be opened; -4 the bytes cannot be reached;
// -5 they cannot be written (also when they are 4 GiB or more).
int WriteContentToFile(const char16_t* method, int openLine, int accessLine, SAFEARRAY* content,
                       const char16_t* path);

}  // namespace vq::mail
