// Error codes of the product's modules.
//
// A code is 0 for success, else (source line << 20) | (module id << 12) | kind.
// Callers compare only the kind, the low 12 bits.
#pragma once

#include <cstdint>

namespace vq {

typedef uint32_t ErrorCode;

// Module ids carried in bits 12..19.
enum : uint32_t {
  kModuleFrame = 0x86,  // plug-in frame and backup task
  kModuleImage = 0x60,  // image engine
  kModuleCipher = 6,    // checksum and cipher primitives
  kModulePipe = 0x64,   // pipe client of the tool channel
};

// Error kinds in common use.
enum : uint32_t {
  kErrNotSupportedByFile = 1,
  kErrModuleMissing = 2,
  kErrGeneral = 5,
  kErrNotSupported = 6,
  kErrOutOfMemory = 8,
  kErrBadArgument = 9,
  kErrNoInterface = 0xA,
  kErrDestinationFull = 0xB,
  kErrCodec = 0xC,
  kErrRecordMissing = 0x0E,
  kErrTrailerMismatch = 0x16,
  kErrInconsistent = 0x17,
  kErrCancelled = 26,
  kErrPassword = 0x30,
  kErrNoChange = 39,
  kErrRefused = 41,
  kErrInvalidArgument = 0x245,
  kErrThreadNotStarted = 0x246,
  kErrBufferTooSmall = 0x26B,
  kErrEncryptionModel = 0x359,
  // The task ran to its end and its image is finished and usable, but one
  // or more mailboxes, folders or messages could not be backed up (each is
  // named in the user log). Hosts treat it as neither plain success nor
  // failure.
  kErrCompletedWithFailures = 0x628,
};

// Error kinds of the file layer.
enum : uint32_t {
  kErrFileOpen = 0x105,   // the file cannot be opened, or none is open
  kErrFileRead = 0x106,   // a read failed
  kErrFileWrite = 0x107,  // a write or flush failed
  kErrFileSeek = 0x109,   // a seek or size query failed
  kErrFileClose = 0x440,  // the close failed
};

constexpr ErrorCode MakeError(uint32_t line, uint32_t module, uint32_t kind) {
  return kind == 0 ? 0u : ((line << 20) | ((module & 0xFFu) << 12) | (kind & 0xFFFu));
}

constexpr uint32_t ErrorKind(ErrorCode code) { return code & 0xFFFu; }
constexpr uint32_t ErrorModule(ErrorCode code) { return (code >> 12) & 0xFFu; }

}  // namespace vq

// An error of the given module and kind, stamped with the current source line.
#define VQ_ERROR(module, kind) (::vq::MakeError(static_cast<uint32_t>(__LINE__), (module), (kind)))
