// Stored passwords are kept and compared as digests, never as text.
#pragma once

#include <cstddef>
#include <string>

// Lower-case hex SHA-256 of the password's UTF-16LE bytes (length code units
// of text). The copy of the bytes made on the way is wiped before returning.
std::string VqPasswordDigest(const char16_t* text, size_t length);
