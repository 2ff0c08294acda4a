#include "Tools/imagereader/ChainVerifier.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "ExchangeBackup/ImageProc/Utility.h"

namespace {
const size_t kHeader = 128;
const size_t kTask = 4096;
const size_t kInfo = 256;
const size_t kDescriptor = 20;

std::string Name(const VolumeFile& vol) { return "volume " + std::to_string(vol.number) + " (" + vol.path + ")"; }

uint64_t Crc64Of(const uint8_t* data, size_t length) {
  uint64_t state = ~0ull;
  CalcCrc64Continue(data, static_cast<uint32_t>(length), 0, &state);
  return state;
}

bool DescriptorGood(const uint8_t* d) {
  uint8_t copy[kDescriptor];
  std::memcpy(copy, d, kDescriptor);
  std::memset(copy + 16, 0, 4);
  return VerifyChecksum32(copy, kDescriptor, vq::LoadU32(d + 16));
}
}  // namespace

bool ChainVerifier::ReadTail(const VolumeFile& vol, Tail* tail, std::vector<std::string>* problems) {
  VolumeReader file;
  if (!file.Open(vol.path)) {
    problems->push_back(Name(vol) + ": cannot be read");
    return false;
  }
  const uint64_t n = static_cast<uint64_t>(vol.number) + 1;
  const uint64_t tailSize = 2 * kDescriptor + n * kInfo + kHeader;
  if (file.Size() < kHeader + kTask + tailSize) {
    problems->push_back(Name(vol) + ": too short for its tail");
    return false;
  }
  // Only the tail is read: the descriptors, the information blocks and the trailer.
  std::vector<uint8_t> data(static_cast<size_t>(tailSize));
  if (!file.ReadAt(file.Size() - tailSize, data.data(), data.size())) {
    problems->push_back(Name(vol) + ": cannot be read");
    return false;
  }
  if (std::memcmp(data.data() + data.size() - kHeader, vol.header, kHeader) != 0) {
    problems->push_back(Name(vol) + ": trailer differs from the header");
    return false;
  }
  const size_t infoAt = 2 * kDescriptor;
  if (vq::LoadU32(vol.header + 8) != 0x00020001u) {
    if (!DescriptorGood(data.data() + infoAt - 2 * kDescriptor))
      problems->push_back(Name(vol) + ": node-table section descriptor checksum is wrong");
    if (!DescriptorGood(data.data() + infoAt - kDescriptor))
      problems->push_back(Name(vol) + ": attribute-dictionary section descriptor checksum is wrong");
  } else if (!DescriptorGood(data.data() + infoAt - kDescriptor)) {
    problems->push_back(Name(vol) + ": node-table section descriptor checksum is wrong");
  }
  tail->volume = vol.number;
  tail->infos.clear();
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* b = data.data() + infoAt + i * kInfo;
    tail->infos.emplace_back(b, b + kInfo);
    if (vq::LoadU32(b + 28) != i)
      problems->push_back(Name(vol) + ": information block " + std::to_string(i) + " names another volume");
  }
  return true;
}

void ChainVerifier::CheckVolume(const VolumeFile& vol, const std::vector<uint8_t>& info, bool endsBackup,
                                std::vector<std::string>* problems) {
  VolumeReader file;
  if (!file.Open(vol.path)) {
    problems->push_back(Name(vol) + ": cannot be read");
    return;
  }
  const uint64_t size = file.Size();
  if (size < kHeader + kTask) {
    problems->push_back(Name(vol) + ": shorter than header and task block");
    return;
  }
  if (vq::LoadU64(vol.header + 56) != vq::LoadU64(info.data() + 8))
    problems->push_back(Name(vol) + ": start address differs from its information block");
  // TASK block with its CRC-64 counted as 0.
  std::vector<uint8_t> task(kTask);
  if (!file.ReadAt(kHeader, task.data(), kTask)) {
    problems->push_back(Name(vol) + ": cannot be read");
    return;
  }
  const uint64_t stored = vq::LoadU64(task.data() + 4);
  std::memset(task.data() + 4, 0, 8);
  if (std::memcmp(task.data(), "TASK", 4) != 0 || Crc64Of(task.data(), kTask) != stored)
    problems->push_back(Name(vol) + ": TASK block CRC-64 mismatch");
  const uint64_t written = vq::LoadU64(info.data() + 196);
  const uint64_t expectSize = endsBackup ? written + kInfo + kHeader : written;
  if (size != expectSize || written > size) {
    problems->push_back(Name(vol) + ": file length " + std::to_string(size) + " does not match the " +
                        std::to_string(written) + " bytes recorded");
    return;
  }
  if (size % 4096 != 0) problems->push_back(Name(vol) + ": file length is not a multiple of 4096");
  // The running CRC-64 a piece at a time: memory does not grow with the volume.
  uint64_t crc = 0;
  if (!file.Crc64(written, &crc)) {
    problems->push_back(Name(vol) + ": cannot be read");
    return;
  }
  if (crc != vq::LoadU64(info.data() + 188))
    problems->push_back(Name(vol) + ": running CRC-64 of the volume does not match");
}

void ChainVerifier::Run(std::vector<std::string>* problems) {
  m_missing.clear();
  for (const std::string& p : m_folder.Problems()) problems->push_back(p);
  const VolumeFile& last = m_folder.Last();
  const uint32_t kind = m_folder.ImageKind();
  for (const auto& entry : m_folder.Volumes()) {
    if (!CheckVolumeHeader(entry.second.header, kind)) problems->push_back(Name(entry.second) + ": bad volume header");
  }
  Tail newest;
  if (!ReadTail(last, &newest, problems)) return;
  // Every volume of the chain must be present; the last volume of each
  // backup holds that backup's tail.
  std::map<uint32_t, Tail> tails;  // by backup index
  for (size_t i = newest.infos.size(); i-- > 0;) {
    const uint32_t index = vq::LoadU32(newest.infos[i].data() + 36);
    if (tails.count(index) != 0 || std::find(m_indexes.begin(), m_indexes.end(), index) != m_indexes.end()) continue;
    m_indexes.insert(m_indexes.begin(), index);
    if (i == newest.infos.size() - 1) {
      tails[index] = newest;
      continue;
    }
    if (m_folder.PathOf(static_cast<uint32_t>(i)).empty()) continue;
    Tail tail;
    if (ReadTail(m_folder.Volumes().at(static_cast<uint32_t>(i)), &tail, problems)) tails[index] = tail;
  }
  std::set<uint32_t> tailVolumes;
  for (const auto& t : tails) tailVolumes.insert(t.second.volume);
  for (size_t i = 0; i < newest.infos.size(); ++i) {
    const std::string path = m_folder.PathOf(static_cast<uint32_t>(i));
    if (path.empty()) {
      MissingVolume missing;
      missing.volume = static_cast<uint32_t>(i);
      missing.backupIndex = vq::LoadU32(newest.infos[i].data() + 36);
      m_missing.push_back(missing);
      continue;
    }
    CheckVolume(m_folder.Volumes().at(static_cast<uint32_t>(i)), newest.infos[i], tailVolumes.count(i) != 0, problems);
  }
  // Information blocks: a block written by the backup of the tail has its
  // CRC-64 over itself with that field (and, for the tail's own volume, the
  // running CRC-64) counted as 0; a block carried over from the tail before
  // has the CRC-64 of the block as that tail stored it.
  for (const auto& entry : tails) {
    const Tail& tail = entry.second;
    const uint32_t ownIndex = entry.first;
    auto before = tails.find(ownIndex - 1);
    for (size_t i = 0; i < tail.infos.size(); ++i) {
      const std::vector<uint8_t>& b = tail.infos[i];
      const uint64_t stored = vq::LoadU64(b.data() + 172);
      uint64_t expect;
      if (vq::LoadU32(b.data() + 36) == ownIndex) {
        std::vector<uint8_t> copy(b);
        std::memset(copy.data() + 172, 0, 8);
        if (i + 1 == tail.infos.size()) std::memset(copy.data() + 188, 0, 8);
        expect = Crc64Of(copy.data(), kInfo);
      } else if (before != tails.end() && i < before->second.infos.size()) {
        expect = Crc64Of(before->second.infos[i].data(), kInfo);
      } else {
        continue;  // the tail it was carried from is not in the folder
      }
      if (expect != stored)
        problems->push_back("tail of volume " + std::to_string(tail.volume) + ": information block " +
                            std::to_string(i) + " CRC-64 mismatch");
    }
  }
}
