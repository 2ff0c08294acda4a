#include "ExchangeBackup/ImageProc/QfCxchImageVolume.h"

#include <cstring>

#include "ExchangeBackup/ImageProc/ByteOrder.h"
#include "ExchangeBackup/ImageProc/CrcWorker.h"
#include "ExchangeBackup/ImageProc/ImageLog.h"
#include "ExchangeBackup/ImageProc/Utility.h"

using vq::ErrorCode;

namespace {

ErrorCode NoFile() { return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrGeneral)); }

}  // namespace

CQfCxchImageVolume::CQfCxchImageVolume(CRefPtr<CQfFile> file, uint64_t spaceLeft)
    : m_file(std::move(file)), m_spaceLeft(spaceLeft) {}

// `kind`, callback and context count only when no file is held; a held file, given to the
// constructor or left from an earlier call, is opened as the kind it already is. An opened volume
// returns 0 at once, whatever the path.
ErrorCode CQfCxchImageVolume::OpenKind(uint32_t kind, const char16_t* path, PFN_IMAGE_CALLBACK callback,
                                       void* context) {
  if (m_opened) return 0;
  if (!m_file) {
    m_file = CreateQfFile(kind, 0, callback, context);
    if (!m_file) return NoFile();
  }
  ErrorCode rc = m_file->Open(path);
  VQ_RETURN_IF_FAILED(rc);
  m_opened = 1;
  return 0;
}

ErrorCode CQfCxchImageVolume::Open(const char16_t* path, PFN_IMAGE_CALLBACK callback, void* context) {
  return OpenKind(vq::kQfFilePlainRead, path, callback, context);
}

ErrorCode CQfCxchImageVolume::OpenEx(const char16_t* path, PFN_IMAGE_CALLBACK callback, void* context) {
  return OpenKind(vq::kQfFilePlainReadWrite, path, callback, context);
}

ErrorCode CQfCxchImageVolume::Close() {
  // OpenKind sets m_opened, so a volume built on a file that was opened elsewhere does not close
  // it here.
  if (!m_file || !m_opened) return 0;
  ErrorCode rc = m_file->Close();
  if (rc != 0) {
    VQ_IMAGE_LOG(rc);
    vq::ImageLogLine(u"Failed to Close File.\n");
    return rc;
  }
  // Cleared only after success, so that a failed Close can be tried again.
  m_opened = 0;
  return 0;
}

ErrorCode CQfCxchImageVolume::OpenAndCheckHeader(uint32_t imageKind) {
  DWORD read = 0;
  ErrorCode rc = ReadAt(0, 0, m_header, VolumeHeader::kSize, &read);
  VQ_RETURN_IF_FAILED(rc);
  if (read != VolumeHeader::kSize || !CheckVolumeHeader(m_header, imageKind)) {
    // Keeps Header() from handing out a header that was cut short or did not match.
    std::memset(m_header, 0, sizeof(m_header));
    return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrCodec));
  }
  return 0;
}

ErrorCode CQfCxchImageVolume::ReadAt(uint64_t offset, DWORD method, void* buffer, DWORD length, DWORD* read) {
  if (!m_file) return NoFile();
  int64_t signedOffset = static_cast<int64_t>(offset);
  ErrorCode rc = m_file->Seek(vq::SeekLow(signedOffset), vq::SeekHigh(signedOffset), method);
  if (rc == 0) rc = m_file->Read(buffer, length, read);
  return VQ_IMAGE_FAIL(rc);
}

ErrorCode CQfCxchImageVolume::Write(const void* data, DWORD length, DWORD* written) {
  return WriteHeld(static_cast<const uint8_t*>(data), length, written, nullptr);
}

ErrorCode CQfCxchImageVolume::WriteHeld(const uint8_t* data, DWORD length, DWORD* written, IHeldBytes* held) {
  if (!m_file) return NoFile();
  DWORD n = 0;
  ErrorCode rc = m_file->Write(data, length, &n);
  VQ_RETURN_IF_FAILED(rc);
  if (written != nullptr) *written = n;
  SetCountedLength(CountedLength() + n);
  vq::StoreU64(m_info + VolumeInfoBlock::kOffAllBytes, vq::LoadU64(m_info + VolumeInfoBlock::kOffAllBytes) + n);
  m_spaceLeft = n <= m_spaceLeft ? m_spaceLeft - n : 0;
  if (held != nullptr && n == length) {
    TheCrcWorker().AddHeld(data, n, held);
  } else {
    TheCrcWorker().Add(data, n);
  }
  return 0;
}

ErrorCode CQfCxchImageVolume::WritePlain(const void* data, DWORD length, DWORD* written) {
  if (!m_file) return NoFile();
  ErrorCode rc = m_file->Write(data, length, written);
  return VQ_IMAGE_FAIL(rc);
}

void CQfCxchImageVolume::StartCrc() { TheCrcWorker().Start(m_info + VolumeInfoBlock::kOffRunningCrc); }

void CQfCxchImageVolume::FinishCrc(int stop) { TheCrcWorker().Finish(m_info + VolumeInfoBlock::kOffRunningCrc, stop); }

uint64_t CQfCxchImageVolume::StartAddress() const { return vq::LoadU64(m_info + VolumeInfoBlock::kOffStartAddress); }
uint64_t CQfCxchImageVolume::CountedLength() const { return vq::LoadU64(m_info + VolumeInfoBlock::kOffCountedLength); }
void CQfCxchImageVolume::SetCountedLength(uint64_t length) {
  vq::StoreU64(m_info + VolumeInfoBlock::kOffCountedLength, length);
}
uint32_t CQfCxchImageVolume::VolumeNumber() const { return vq::LoadU32(m_info + VolumeInfoBlock::kOffVolumeNumber); }

int CQfCxchImageVolume::CompareAddress(uint64_t address) const {
  uint64_t start = StartAddress();
  if (address < start) return -1;
  // Subtracting the start first avoids an overflow of start + length. With start 1000 and counted
  // length 500, address 1499 gives 0 and 1500 gives 1.
  if (address - start >= CountedLength()) return 1;
  return 0;
}

int CQfCxchImageVolume::StepAddress(uint64_t* address, uint64_t n) const {
  uint64_t start = StartAddress();
  uint64_t end = start + CountedLength();
  if (*address < start) return -1;
  if (*address == start) *address = start + kDataStart;
  if (*address >= end) return 1;
  // With start 0 and counted length 10000, address 0 has moved to 4224 and 4096 bytes fit in the
  // 5776 left; at address 8000 only 2000 remain, so it becomes 10000.
  if (n > end - *address) {
    *address = end;
    return 1;
  }
  return 0;
}

ErrorCode CQfCxchImageVolume::WriteHeaderAtStart() {
  if (!m_file) return NoFile();
  ErrorCode rc = m_file->Seek(0, 0, 0);
  if (rc == 0) rc = m_file->Write(m_header, VolumeHeader::kSize, nullptr);
  return VQ_IMAGE_FAIL(rc);
}

ErrorCode CQfCxchImageVolume::WriteHeaderAtEnd() {
  if (!m_file) return NoFile();
  // The header replaces the last VolumeHeader::kSize bytes of the file rather than extending it.
  ErrorCode rc = SeekFromEnd(VolumeHeader::kSize);
  if (rc == 0) rc = m_file->Write(m_header, VolumeHeader::kSize, nullptr);
  return VQ_IMAGE_FAIL(rc);
}

ErrorCode CQfCxchImageVolume::SeekTo(uint64_t offset) {
  if (!m_file) return NoFile();
  int64_t o = static_cast<int64_t>(offset);
  return m_file->Seek(vq::SeekLow(o), vq::SeekHigh(o), 0);
}

ErrorCode CQfCxchImageVolume::SeekFromEnd(uint64_t n) {
  if (!m_file) return NoFile();
  // For n = 128 this is -128, which splits into low half 0xFFFFFF80 and high half -1.
  int64_t o = -static_cast<int64_t>(n);
  return m_file->Seek(vq::SeekLow(o), vq::SeekHigh(o), 2);
}

ErrorCode CQfCxchImageVolume::Flush() { return m_file ? m_file->Flush() : NoFile(); }
ErrorCode CQfCxchImageVolume::SetEnd() { return m_file ? m_file->SetEnd() : NoFile(); }
