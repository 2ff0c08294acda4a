// AES with the processor's AES instructions (x86 AES-NI). Round keys are the
// word schedules of CAesCipher. Only call when Available() is true.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vq {
namespace aeshw {

bool Available();
void EncryptEcb(const uint32_t* encKeys, uint32_t rounds, const uint8_t* in, uint8_t* out, size_t blocks);
void DecryptEcb(const uint32_t* decKeys, uint32_t rounds, const uint8_t* in, uint8_t* out, size_t blocks);
void EncryptCbc(const uint32_t* encKeys, uint32_t rounds, const uint8_t* iv, const uint8_t* in, uint8_t* out,
                size_t blocks);
void DecryptCbc(const uint32_t* decKeys, uint32_t rounds, const uint8_t* iv, const uint8_t* in, uint8_t* out,
                size_t blocks);

}  // namespace aeshw
}  // namespace vq
