#include "ExchangeBackup/ImageProc/Dic.h"

#include <cstring>

#include "ExchangeBackup/ImageProc/ExchImgVolMgr.h"
#include "ExchangeBackup/ImageProc/ImageLog.h"
#include "ExchangeBackup/ImageProc/PagePool.h"
#include "Platform/Win32/LastError.h"

using vq::ErrorCode;

CDic::CDic(CRefPtr<CAttDICMgr> source, CRefPtr<CAttDICMgr> target) : m_source(source), m_target(target) {}

CDic::~CDic() {
  CPagePool& pool = ExtentPagePool();
  if (m_firstPage != nullptr) pool.Give(m_firstPage);
  for (BYTE* page : m_morePages) pool.Give(page);
}

ErrorCode CDic::Reserve(DWORD n) {
  while (m_capacity < n) {
    CPagePool& pool = ExtentPagePool();
    void* page = pool.Take();
    if (page == nullptr) return VQ_IMAGE_FAIL_SYSTEM(VQ_ERROR(vq::kModuleImage, vq::kErrOutOfMemory), GetLastError());
    try {
      if (m_firstPage == nullptr) {
        m_firstPage = static_cast<BYTE*>(page);
      } else {
        m_morePages.push_back(static_cast<BYTE*>(page));
      }
    } catch (...) {
      pool.Give(page);
      return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrOutOfMemory));
    }
    m_capacity += kPageRecords;
  }
  return 0;
}

// Shrinking frees no page and clears no record; growing again exposes the old bytes.
ErrorCode CDic::Resize(DWORD n) {
  if (n >= m_capacity) {
    ErrorCode rc = Reserve(n);
    if (rc != 0) return rc;
  }
  m_count = n;
  return 0;
}

BYTE* CDic::Get(DWORD i) const {
  if (i >= m_count) return nullptr;
  const DWORD page = i / kPageRecords;
  return (page == 0 ? m_firstPage : m_morePages[page - 1]) + static_cast<size_t>(i % kPageRecords) * kRecordSize;
}

ErrorCode CDic::Append(const BYTE* record) {
  // One more would wrap the count to 0.
  if (m_count == 0xFFFFFFFFu) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument));
  ErrorCode rc = Resize(m_count + 1);
  if (rc != 0) return rc;
  BYTE* last = Get(m_count - 1);
  if (last == nullptr) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrRecordMissing));
  std::memcpy(last, record, kRecordSize);
  return 0;
}

ErrorCode CDic::Load(CExchImgVolMgr* mgr, UINT64 offset) {
  DWORD done = 0;
  while (done < m_count) {
    // 500 records are read as 204, 204 and 92.
    const DWORD n = (m_count - done) < kPageRecords ? (m_count - done) : kPageRecords;
    BYTE* dest = Get(done);
    const DWORD bytes = n * kRecordSize;
    DWORD got = 0;
    ErrorCode rc;
    if (m_source) {
      rc = m_source->Read(offset, dest, bytes, &got);
    } else if (mgr != nullptr) {
      rc = mgr->ReadAt(offset, dest, bytes, &got);
    } else {
      rc = VQ_ERROR(vq::kModuleImage, vq::kErrGeneral);
    }
    VQ_RETURN_IF_FAILED(rc);
    // The table must lie wholly inside the dictionary it is read from.
    if (got != bytes) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrCodec));
    offset += bytes;
    done += n;
  }
  return 0;
}

// An empty table succeeds with `*offset` still all ones. Only the first chunk's offset is
// reported, and Load and SaveAt count on from it as one unbroken run.
ErrorCode CDic::Save(CExchImgVolMgr* /*mgr*/, UINT64* offset) {
  if (offset) *offset = ~0ull;
  if (!m_target) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrGeneral));
  DWORD done = 0;
  bool first = true;
  while (done < m_count) {
    const DWORD n = (m_count - done) < kPageRecords ? (m_count - done) : kPageRecords;
    UINT64 at = 0;
    DWORD written = 0;
    ErrorCode rc = m_target->Write(Get(done), n * kRecordSize, &written, &at, TRUE);
    VQ_RETURN_IF_FAILED(rc);
    if (first && offset) *offset = at;
    first = false;
    done += n;
  }
  return 0;
}

ErrorCode CDic::SaveAt(UINT64 offset) {
  if (!m_target) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrGeneral));
  DWORD done = 0;
  while (done < m_count) {
    const DWORD n = (m_count - done) < kPageRecords ? (m_count - done) : kPageRecords;
    // Write gets a copy, so the running offset advances only here.
    UINT64 at = offset;
    ErrorCode rc = m_target->Write(Get(done), n * kRecordSize, nullptr, &at, FALSE);
    VQ_RETURN_IF_FAILED(rc);
    offset += static_cast<UINT64>(n) * kRecordSize;
    done += n;
  }
  return 0;
}
