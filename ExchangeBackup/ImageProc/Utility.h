// Checksum, digest and file helpers of the image engine.
//
// The wrappers below carry module id 0x60 and write every failure to the
// diagnostic log before returning it. Unlike the primitives they refuse a
// zero length. The verify operations never report an error: any failure
// counts as a mismatch.
#pragma once

#include <cstdint>
#include <string>

#include "ExchangeBackup/VQError.h"

// Header checksum (HeaderChecksum.h). Kind 9 for a null buffer or zero length,
// kind 0xC when the primitive fails.
vq::ErrorCode CalcChecksum32(const void* buffer, uint32_t length, uint32_t* out);
// CRC-64 (Crc64.h) from all ones; codes as CalcChecksum32.
vq::ErrorCode CalcCrc64(const void* buffer, uint32_t length, uint64_t* out);
// CRC-64 continued from `*state` (from all ones when `restart` is non-zero).
vq::ErrorCode CalcCrc64Continue(const void* buffer, uint32_t length, int restart, uint64_t* state);

bool VerifyChecksum32(const void* buffer, uint32_t length, uint32_t expected);
// True when the CRC-64 has the expected low and high 32-bit halves.
bool VerifyCrc64(const void* buffer, uint32_t length, uint32_t expectedLow, uint32_t expectedHigh);

// A 128-byte volume header is good when its first 32-bit word is the tag of
// `imageKind` (0 to 3) and its header checksum, computed over the 128 bytes
// with the field at offset 12 counted as 0, equals that field.
bool CheckVolumeHeader(const uint8_t* header, uint32_t imageKind);

// MD5 (RFC 1321) of the bytes into 16 bytes. Kind 9 (logged) for a null buffer,
// a null output or a zero length.
vq::ErrorCode CalcMd5(const void* buffer, uint32_t length, uint8_t* digest);

// True when the path's attributes can be read.
bool FileExists(const char16_t* path);
// True when the volume of the path's root uses the file system "NTFS". False
// for a null or empty path, one of 260 characters or more, or a volume that
// cannot be asked.
bool IsNtfsVolume(const char16_t* path);

namespace vq {

// The four-character tag of each image kind as the first 32-bit word of a
// volume header: 0 "EIMG", 1 "MIMG", 2 "PIMG", 3 the byte 0x60 then "IMG".
// 0 for a kind outside 0 to 3.
uint32_t ImageKindTag(uint32_t imageKind);

// The root of a path whose volume is asked for: "\\server\share" for a
// network path (cut at its fourth backslash), else the first three characters.
std::u16string VolumeRootOf(const char16_t* path);

}  // namespace vq
