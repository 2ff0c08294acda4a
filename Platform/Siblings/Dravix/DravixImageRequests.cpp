/*
 * Answers the requests an image makes while it is open. Callback turns the untyped context back
 * into the object, and Answer either fills the payload in place at fixed byte offsets or relays
 * the request to the registered callback. Volume names and lookups rest on the task set-up, so
 * SetupTask has to succeed before they can be answered; the end notice needs no set-up.
 */
#include "Platform/Siblings/Dravix/DravixImageRequests.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ExchangeBackup/ImageProc/ByteOrder.h"
#include "ExchangeBackup/VQError.h"
#include "Platform/Siblings/ImageSet/ImageSetScan.h"
#include "Platform/Win32/Environment.h"

namespace {

constexpr size_t kPathChars = 272;
constexpr size_t kLabelChars = 64;

DWORD RequestError(uint32_t line, uint32_t kind) { return vq::MakeError(line, vq::dravix::kModule, kind); }
// A macro, so that __LINE__ is that of the failing return and not of the helper.
#define REQUEST_ERROR(kind) RequestError(static_cast<uint32_t>(__LINE__), (kind))

using vq::LoadU32;
using vq::StoreU32;
using vq::StoreU64;

// A wide text into a fixed field; false when it does not fit with its terminator.
bool StoreWide(BYTE* p, const std::u16string& text, size_t chars) {
  if (text.size() + 1 > chars) return false;
  vq::StoreWide(p, text.c_str(), text.size() + 1);
  return true;
}

std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

DWORD CDravixImageRequests::Callback(void* self, DWORD messageId, void* payload) {
  if (self == nullptr || payload == nullptr) return REQUEST_ERROR(vq::kErrInvalidArgument);
  return static_cast<CDravixImageRequests*>(self)->Answer(messageId, static_cast<BYTE*>(payload));
}

DWORD CDravixImageRequests::Answer(DWORD messageId, BYTE* payload) {
  switch (messageId) {
    // The end marker is caught here, so number + 1 in NextVolume cannot wrap: the largest number
    // left is 0xFFFFFFFE.
    case 7: return LoadU32(payload) == 0xFFFFFFFFu ? 0 : NextVolume(payload);
    case 2: return VolumePath(payload);
    default: break;
  }
  // Read through the pointers at each request, so a callback registered after this object was
  // built is used.
  VQImageCallback relay = *m_relay;
  void* context = *m_relayContext;
  if (relay == nullptr || context == nullptr) return REQUEST_ERROR(vq::kErrGeneral);
  return relay(context, messageId, payload);
}

DWORD CDravixImageRequests::NextVolume(BYTE* payload) {
  if (!m_setup->set || m_setup->folder.empty()) return REQUEST_ERROR(vq::kErrGeneral);
  const uint32_t number = LoadU32(payload);
  char name[64];
  int n = std::snprintf(name, sizeof(name), "_%04u.vqi", number);
  std::string id;
  for (uint8_t b : m_setup->taskId) {
    char hex[3];
    std::snprintf(hex, sizeof(hex), "%02x", b);
    id += hex;
  }
  std::u16string path = m_setup->folder + Ascii(id) + Ascii(std::string(name, static_cast<size_t>(n)));
  // 272 units take 544 bytes, from 16 up to the field at 560; the terminator leaves 271 for the
  // path.
  if (!StoreWide(payload + 16, path, kPathChars)) return REQUEST_ERROR(vq::kErrBadArgument);
  std::string limit;
  uint64_t bytes = VqGetEnv("VQ_VOLUME_SIZE_LIMIT", &limit) ? std::strtoull(limit.c_str(), nullptr, 10) : 0;
  StoreU32(payload + 4, number + 1);
  StoreU64(payload + 8, bytes);
  StoreU32(payload + 560, 0);
  StoreWide(payload + 564, Ascii("Volume " + std::to_string(number)), kLabelChars);
  return 0;
}

DWORD CDravixImageRequests::VolumePath(BYTE* payload) {
  if (!m_setup->set || m_setup->folder.empty()) return REQUEST_ERROR(vq::kErrGeneral);
  const uint32_t number = LoadU32(payload + 4);
  // The folder is scanned anew for each request, so volumes created since the last one are found.
  std::vector<vq::imageset::VolumeFile> volumes = vq::imageset::ListTaskVolumes(m_setup->folder, m_setup->taskId);
  for (const vq::imageset::VolumeFile& v : volumes) {
    if (v.volumeNumber == number) {
      if (!StoreWide(payload + 8, v.path, kPathChars)) return REQUEST_ERROR(vq::kErrBadArgument);
      return 0;
    }
  }
  return 0;  // empty: no such volume here
}
