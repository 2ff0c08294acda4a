// The printf-style formatter for the product's formats.
//
// Formats follow the MSVC printf rules, which the product's texts (and the
// language files) are written for:
//   - in a wide format "%s" is a wide string (const char16_t*) and "%S" a
//     narrow one (const char*, UTF-8); in a narrow format it is the other way
//     round; "%hs" is always narrow, "%ls"/"%ws" always wide; "%c"/"%C" alike
//     for single characters;
//   - "l" is 32 bits ("%ld", "%lx" take a LONG or DWORD), "ll" and "I64" are
//     64 bits, "I" is pointer-sized, "h" short, "hh" char, "z" size_t;
//   - d i u x X o c C s S p f F e E g G and %%, with the flags - + 0 space #,
//     a width and a precision (numbers or '*');
//   - "%p" prints the pointer as upper-case hexadecimal of the pointer's full
//     width; a null string prints as "(null)";
//   - "%n" writes nothing (its pointer argument is skipped); an unknown
//     conversion is copied to the output as it stands.
// The C library's wide printf is never used (wchar_t is 32-bit here).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

// Formats into buf (capacity in code units, terminator included). Always
// terminates when capacity > 0 and never writes past capacity. Returns the
// length written (without terminator), or -1 when the text was truncated
// (buf then holds the truncated text) or buf is null or capacity 0.
int VqFormatV(char16_t* buf, size_t capacity, const char16_t* fmt, va_list ap);
int VqFormat(char16_t* buf, size_t capacity, const char16_t* fmt, ...);
std::u16string VqFormatStringV(const char16_t* fmt, va_list ap);
std::u16string VqFormatString(const char16_t* fmt, ...);

// Narrow formats ("%s" narrow, "%S" wide, converted to UTF-8).
int VqFormatNarrowV(char* buf, size_t capacity, const char* fmt, va_list ap);
int VqFormatNarrow(char* buf, size_t capacity, const char* fmt, ...);
std::string VqFormatNarrowStringV(const char* fmt, va_list ap);
std::string VqFormatNarrowString(const char* fmt, ...);

// True when fmt consumes the same sequence of argument kinds as reference
// (ints of each size, floating values, wide and narrow strings, pointers).
// Texts from outside (a language file) are used as a format only when they
// are compatible with the built-in default they replace.
bool VqFormatCompatible(const char16_t* fmt, const char16_t* reference);
