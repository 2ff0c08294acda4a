// UTF-16 text helpers.
//
// Wide text is char16_t (UTF-16, native little-endian code units). Comparisons
// work on code units; the case-insensitive forms fold only ASCII letters, as
// the system's own ordinal ignore-case comparison of names does for the names
// this product handles. "ANSI" text is UTF-8 on this platform.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Platform/Win32/WinTypes.h"

// Length in code units; a null pointer counts as empty.
size_t VqWcsLen(const char16_t* s);
// Length of at most max code units (no read beyond them).
size_t VqWcsNLen(const char16_t* s, size_t max);

// Copies src into dst (capacity in code units, terminator included),
// truncating when it does not fit. dst is always terminated when capacity > 0.
// Returns the number of code units copied, without the terminator. A null src
// copies as empty.
size_t VqWcsCopy(char16_t* dst, size_t capacity, const char16_t* src);
// Same, taking at most count code units of src.
size_t VqWcsCopyN(char16_t* dst, size_t capacity, const char16_t* src, size_t count);
// Appends src to the text already in dst, truncating at capacity. Returns the
// new length of dst.
size_t VqWcsAppend(char16_t* dst, size_t capacity, const char16_t* src);
// Narrow twins of the copy helpers.
size_t VqStrCopy(char* dst, size_t capacity, const char* src);
size_t VqStrAppend(char* dst, size_t capacity, const char* src);

// Ordinal comparisons: < 0, 0, > 0. Null pointers compare as empty text.
int VqWcsCmp(const char16_t* a, const char16_t* b);
int VqWcsNCmp(const char16_t* a, const char16_t* b, size_t n);
// Ignoring the case of ASCII letters.
int VqWcsICmp(const char16_t* a, const char16_t* b);
int VqWcsNICmp(const char16_t* a, const char16_t* b, size_t n);
int VqStrICmp(const char* a, const char* b);
inline char16_t VqWcharToLowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }
char16_t VqWcharToUpperAscii(char16_t c);

// First / last occurrence of c, or null.
const char16_t* VqWcsChr(const char16_t* s, char16_t c);
const char16_t* VqWcsRChr(const char16_t* s, char16_t c);
// First occurrence of needle, or null (an empty needle matches at s).
const char16_t* VqWcsStr(const char16_t* s, const char16_t* needle);

// UTF-8 <-> UTF-16. Malformed input (bad UTF-8 sequences, lone surrogates) is
// replaced by U+FFFD, never dropped silently or read beyond its end.
std::u16string VqUtf8ToWide(std::string_view utf8);
std::string VqWideToUtf8(std::u16string_view wide);
// Into a fixed buffer (capacity in units, terminator included; truncated to
// fit; never splits a surrogate pair or a UTF-8 sequence). Returns the length
// written without the terminator.
size_t VqUtf8ToWideBuf(const char* utf8, char16_t* dst, size_t capacity);
size_t VqWideToUtf8Buf(const char16_t* wide, char* dst, size_t capacity);

// ANSI <-> wide, for the places that need narrow text (module names, profile
// names, request texts). ANSI is UTF-8 here.
inline std::u16string VqAnsiToWide(std::string_view ansi) { return VqUtf8ToWide(ansi); }
inline std::string VqWideToAnsi(std::u16string_view wide) { return VqWideToUtf8(wide); }

// A null-safe view of a terminated wide text.
inline std::u16string_view VqWideView(const char16_t* s) { return std::u16string_view(s ? s : u"", VqWcsLen(s)); }
