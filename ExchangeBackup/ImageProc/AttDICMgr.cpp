/*
 * Keeps the dictionary in one unnamed file and reads and writes it at explicit offsets, seeking
 * before each transfer. A table added while its blocks are in flight first gets a zero-filled
 * place at the end, so its offset is known at once, and CompletePending later saves the real
 * records there. Open must come before any transfer, and CompletePending before Close, which drops
 * tables still pending.
 */
#include "ExchangeBackup/ImageProc/AttDICMgr.h"

#include "ExchangeBackup/ImageProc/Dic.h"
#include "ExchangeBackup/ImageProc/ImageLog.h"

using vq::ErrorCode;

namespace {
const UINT64 kNone = ~0ull;

}  // namespace

CAttDICMgr::CAttDICMgr() = default;

CAttDICMgr::~CAttDICMgr() { Close(); }

ErrorCode CAttDICMgr::AddPending(std::unique_ptr<CDic> table, UINT64* offset) {
  if (!table || offset == nullptr) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument));
  // The pipeline's write thread may still be filling records of the table,
  // so they are not read here: the table's place is taken with zeros, and
  // CompletePending writes the records once the pipeline is done with them.
  ErrorCode rc = Reserve(static_cast<UINT64>(table->GetCount()) * CDic::kRecordSize, offset);
  if (rc != 0) return rc;
  try {
    m_pending.emplace_back(std::move(table), *offset);
  } catch (...) {
    return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrOutOfMemory));
  }
  return 0;
}

ErrorCode CAttDICMgr::Reserve(UINT64 length, UINT64* offset) {
  *offset = kNone;
  // Zeros go out in pieces of at most 64 KiB. A table of 7500 records needs 150000 bytes, written
  // as 65536, 65536 and 18928; only the first piece's position is reported, as the place where the
  // table starts.
  static const BYTE kZeros[0x10000] = {};
  bool first = true;
  while (length > 0) {
    const DWORD n = length < sizeof(kZeros) ? static_cast<DWORD>(length) : static_cast<DWORD>(sizeof(kZeros));
    UINT64 at = 0;
    ErrorCode rc = Write(kZeros, n, nullptr, &at, TRUE);
    if (rc != 0) return rc;
    if (first) *offset = at;
    first = false;
    length -= n;
  }
  return 0;
}

ErrorCode CAttDICMgr::CompletePending() {
  ErrorCode rc = 0;
  for (auto& entry : m_pending) {
    // After the first failure the remaining tables are not saved, but the list is still emptied
    // and that first error is returned.
    if (rc == 0) rc = entry.first->SaveAt(entry.second);
  }
  m_pending.clear();
  return rc;
}

ErrorCode CAttDICMgr::Open(DWORD fileKind) {
  // A second Open keeps the existing file and ignores fileKind.
  if (m_file) return 0;
  ErrorCode rc = vq::OpenUnnamedQfFile(fileKind, &m_file);
  return VQ_IMAGE_FAIL(rc);
}

ErrorCode CAttDICMgr::Write(const void* data, DWORD length, DWORD* written, UINT64* offset, BOOL append) {
  if (!m_file || data == nullptr || length == 0 || offset == nullptr)
    return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument));
  // Appending takes the current size as the position and reports it through offset; otherwise
  // offset is an input and is left as it was.
  if (append) {
    const UINT64 size = m_file->GetSize();
    if (size == kNone) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrInconsistent));
    *offset = size;
  }
  ErrorCode rc = vq::SeekQfFile(m_file.Get(), *offset);
  VQ_RETURN_IF_FAILED(rc);
  DWORD done = 0;
  rc = m_file->Write(data, length, &done);
  if (written) *written = done;
  return VQ_IMAGE_FAIL(rc);
}

ErrorCode CAttDICMgr::Read(UINT64 offset, void* buffer, DWORD length, DWORD* read) {
  if (read) *read = 0;
  if (!m_file || offset == kNone || buffer == nullptr || length == 0)
    return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument));
  const UINT64 size = m_file->GetSize();
  // An offset beyond the end is an error, while one exactly at the end succeeds with 0 bytes read.
  if (size == kNone || offset > size) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrCodec));
  if (offset == size) return 0;  // nothing left: a read of 0 bytes
  ErrorCode rc = vq::SeekQfFile(m_file.Get(), offset);
  VQ_RETURN_IF_FAILED(rc);
  DWORD got = 0;
  rc = m_file->Read(buffer, length, &got);
  VQ_RETURN_IF_FAILED(rc);
  if (read) *read = got;
  return 0;
}

UINT64 CAttDICMgr::GetSize() {
  if (!m_file) {
    VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrGeneral));
    return kNone;
  }
  return m_file->GetSize();
}

ErrorCode CAttDICMgr::Close() {
  m_pending.clear();
  if (!m_file) return 0;
  ErrorCode rc = m_file->Close();
  // The file is let go even when closing it failed, so a repeated Close, such as the destructor's,
  // returns 0.
  m_file = nullptr;
  return rc;
}
