#include "ExchangeBackup/ImageProc/ExchNodeAttr.h"

#include <cstring>
#include <new>

#include "ExchangeBackup/ImageProc/ExchImgVolMgr.h"
#include "ExchangeBackup/ImageProc/ExtentRecord.h"
#include "ExchangeBackup/ImageProc/ImageLog.h"
#include "ExchangeBackup/ImageProc/PagePool.h"
#include "ExchangeBackup/ImageProc/Utility.h"

using vq::ErrorCode;

namespace {
const UINT64 kAllOnes = ~0ull;

#define ATTR_ERROR(kind) VQ_ERROR(vq::kModuleImage, (kind))

// Extent record fields (ExtentRecord.h) read and written in place, where
// the pipeline also writes them.
DWORD RecLength(const BYTE* r) { return vq::LoadU32(r + ExtentRecord::kOffLength); }
UINT64 RecAddress(const BYTE* r) { return vq::LoadU64(r + ExtentRecord::kOffAddress); }
UINT64 RecCrc(const BYTE* r) { return vq::LoadU64(r + ExtentRecord::kOffCrc); }
void SetRecord(BYTE* r, DWORD length, UINT64 address, UINT64 crc) {
  ExtentRecord rec;
  rec.length = length;
  rec.address = address;
  rec.crc64 = crc;
  rec.Store(r);
}

BYTE* TakeStreamBuffer() {
  void* p = StreamBufferPool().Take();
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<BYTE*>(p);
}

}  // namespace

void CExchNodeAttr::PoolBuffer::operator()(BYTE* p) const { StreamBufferPool().Give(p); }

CExchNodeAttr::CExchNodeAttr(const CRefPtr<CExchNode>& owner, const ExchStreamRecord& record, DWORD changed,
                             CExchImgVolMgr* volumes, const CRefPtr<CAttDICMgr>& baseDic,
                             const CRefPtr<CAttDICMgr>& dic)
    : m_owner(owner),
      m_record(record),
      m_extents(new CDic(baseDic, dic)),
      m_buffer(TakeStreamBuffer()),
      m_changed(changed),
      m_volumes(volumes),
      m_baseDic(baseDic),
      m_dic(dic),
      m_baseLength(record.nLength) {}

// A stream dropped without Close may have blocks in flight; the wait must come before the members,
// and with them the extent table, are destroyed.
CExchNodeAttr::~CExchNodeAttr() { WaitForPipeline(); }

void CExchNodeAttr::WaitForPipeline() {
  // The pipeline writes into this stream's extent records until each of its
  // blocks is written.
  if (m_dic && m_volumes && m_queued > 0) m_volumes->WaitTableWritten(m_extents.get());
}

ErrorCode CExchNodeAttr::Open() {
  if (m_record.nLength == 0) return 0;
  if (m_record.nExtentOffset == kAllOnes) return VQ_IMAGE_FAIL(ATTR_ERROR(vq::kErrBadArgument));
  const UINT64 blocks = BlockCount(m_record.nLength);
  if (blocks > 0xFFFFFFFFull) return VQ_IMAGE_FAIL(ATTR_ERROR(vq::kErrCodec));
  // The extent table must lie inside what it is read from, the dictionary or
  // (an image without one) the image address space, before any page of it is
  // taken: a length no table there can describe is damage, whatever its size.
  const UINT64 size = m_baseDic ? m_baseDic->GetSize() : m_volumes != nullptr ? m_volumes->AddressEnd() : kAllOnes;
  if (size == kAllOnes || m_record.nExtentOffset > size || (size - m_record.nExtentOffset) / CDic::kRecordSize < blocks)
    return VQ_IMAGE_FAIL(ATTR_ERROR(vq::kErrCodec));
  m_changed = 0;
  ErrorCode rc = m_extents->Resize(static_cast<DWORD>(blocks));
  if (rc != 0) return rc;
  return m_extents->Load(m_volumes, m_record.nExtentOffset);
}

// A full buffer is flushed when further bytes arrive, not when it fills. Writing 0x50000 bytes at
// once copies 0x40000, flushes them as one block and leaves 0x10000 in the buffer; exactly 0x40000
// bytes stay there until the next write or Close.
ErrorCode CExchNodeAttr::Write(const void* data, DWORD length) {
  if (!m_dic) return VQ_IMAGE_FAIL(ATTR_ERROR(vq::kErrNotSupported));
  if (m_closed) return VQ_IMAGE_FAIL(ATTR_ERROR(vq::kErrInconsistent));
  if (length == 0) return 0;
  if (data == nullptr) return VQ_IMAGE_FAIL(ATTR_ERROR(vq::kErrBadArgument));
  const BYTE* p = static_cast<const BYTE*>(data);
  while (length > 0) {
    if (m_fill == kBlockSize) {
      ErrorCode rc = FlushBlock();
      if (rc != 0) return rc;
    }
    const DWORD room = kBlockSize - m_fill;
    const DWORD n = length < room ? length : room;
    std::memcpy(m_buffer.get() + m_fill, p, n);
    m_fill += n;
    m_written += n;
    p += n;
    length -= n;
  }
  return 0;
}

ErrorCode CExchNodeAttr::FlushBlock() {
  if (!m_dic) return VQ_IMAGE_FAIL(ATTR_ERROR(vq::kErrNotSupported));
  if (m_fill == 0) return 0;
  if (!m_extents) return VQ_IMAGE_FAIL(ATTR_ERROR(vq::kErrInconsistent));
  BYTE* record = nullptr;
  if (m_blockIndex < m_extents->GetCount()) {
    record = m_extents->Get(m_blockIndex);
    // The base's block at this index has this plain length; a block of
    // another length is always written (so a grown or shrunk last block is).
    const UINT64 start = static_cast<UINT64>(m_blockIndex) * kBlockSize;
    // With a base of 0x50000 bytes, block 1 starts at 0x40000 and has 0x10000 plain bytes. Past
    // the base's end the result is 0, which a non-empty block cannot match.
    const UINT64 basePlain =
        m_baseLength > start ? (m_baseLength - start < kBlockSize ? m_baseLength - start : kBlockSize) : 0;
    if (record != nullptr && basePlain != m_fill) SetRecord(record, 0, kAllOnes, kAllOnes);
  } else {
    BYTE fresh[CDic::kRecordSize];
    SetRecord(fresh, 0, kAllOnes, kAllOnes);
    ErrorCode rc = m_extents->Append(fresh);
    if (rc != 0) return rc;
    record = m_extents->Get(m_blockIndex);
  }
  if (record == nullptr) return VQ_IMAGE_FAIL(ATTR_ERROR(vq::kErrRecordMissing));
  UINT64 crc = 0;
  ErrorCode rc = CalcCrc64(m_buffer.get(), m_fill, &crc);
  if (rc != 0) return rc;
  ++m_blockIndex;
  // A record that holds no stored block (new, or reset above) is always
  // written, also when the block's CRC-64 happens to be all ones.
  if (crc != RecCrc(record) || RecAddress(record) == kAllOnes) {
    m_changed = 1;
    // The record gets the new CRC and the plain length now; its all-ones address marks the block
    // as not stored yet. This must precede the hand-over, after which the pipeline may write to
    // the record.
    SetRecord(record, m_fill, kAllOnes, crc);
    // The block's buffer goes into the pipeline as it is; the stream goes on
    // in the free buffer it gets back.
    BYTE* chunk = m_buffer.release();
    rc = m_volumes->HandBlock(record, &chunk, m_fill, m_extents->InFlight());
    m_buffer.reset(chunk);
    if (rc != 0) return rc;
    ++m_queued;
  }
  // A block equal to the base's advances the position too, so at Close it holds the full length
  // written.
  m_position += m_fill;
  m_fill = 0;
  return 0;
}

// With skip set, or without a dictionary to write to, nothing is flushed and the owner gets no
// stream record.
ErrorCode CExchNodeAttr::Close(DWORD* changed, DWORD skip) {
  if (changed) *changed = 0;
  if (!m_dic || skip) return 0;
  if (m_closed) return VQ_IMAGE_FAIL(ATTR_ERROR(vq::kErrInconsistent));
  m_closed = true;
  ErrorCode rc = FlushBlock();
  if (rc != 0) {
    WaitForPipeline();
    return rc;
  }
  // A stream opened and closed without a write keeps its base's length; any
  // other ends with the length written, shorter than the base's or not.
  const UINT64 length = m_written == 0 ? m_baseLength : m_position;
  if (length != m_baseLength) m_changed = 1;
  m_record.nExtentOffset = kAllOnes;
  if (length > 0) {
    const UINT64 blocks = BlockCount(length);
    if (blocks > 0xFFFFFFFFull) {
      WaitForPipeline();
      return VQ_IMAGE_FAIL(ATTR_ERROR(vq::kErrBadArgument));
    }
    // Drops base records past the new end: a base of 0xC0000 bytes has three, and a stream
    // rewritten with 0x50000 bytes keeps two.
    rc = m_extents->Resize(static_cast<DWORD>(blocks));
    if (rc != 0) {
      WaitForPipeline();
      return rc;
    }
    if (m_queued > 0) {
      // The pipeline still fills in this table's records: the dictionary
      // keeps it, in its place, until the blocks are written.
      rc = m_dic->AddPending(&m_extents, &m_record.nExtentOffset);
      if (rc != 0) {
        WaitForPipeline();
        return rc;
      }
      // The dictionary holds the table now, so the destructor has nothing left to wait for.
      m_queued = 0;
      rc = m_dic->CompleteWritten();
      if (rc != 0) return rc;
    } else {
      rc = m_extents->Save(m_volumes, &m_record.nExtentOffset);
      if (rc != 0) return rc;
    }
  }
  m_record.nLength = length;
  m_owner->AddStreamRecord(m_record, m_changed);
  if (changed) *changed = m_changed;
  return 0;
}

ErrorCode CExchNodeAttr::LoadBlock(DWORD index) {
  if (!m_extents) return VQ_IMAGE_FAIL(ATTR_ERROR(vq::kErrInconsistent));
  BYTE* record = m_extents->Get(index);
  if (record == nullptr) return VQ_IMAGE_FAIL(ATTR_ERROR(vq::kErrRecordMissing));
  const UINT64 start = static_cast<UINT64>(index) * kBlockSize;
  if (start >= m_record.nLength) return VQ_IMAGE_FAIL(ATTR_ERROR(vq::kErrRecordMissing));
  const DWORD plain = PlainLength(start);
  // A stored block is never longer than its plain block.
  if (RecLength(record) == 0 || RecLength(record) > plain) return VQ_IMAGE_FAIL(ATTR_ERROR(vq::kErrCodec));
  m_loaded = 0;
  m_readPos = 0;
  DWORD got = 0;
  ErrorCode rc = m_volumes->ReadBlock(record, m_buffer.get(), plain, &got);
  if (rc != 0) return rc;
  if (got != plain) return VQ_IMAGE_FAIL(ATTR_ERROR(vq::kErrCodec));
  UINT64 crc = 0;
  rc = CalcCrc64(m_buffer.get(), plain, &crc);
  if (rc != 0) return rc;
  if (crc != RecCrc(record)) return VQ_IMAGE_FAIL(ATTR_ERROR(vq::kErrCodec));
  m_position = start;
  m_loaded = plain;
  m_blockIndex = index + 1;
  return 0;
}

// Reaching the end of the stream is success with fewer bytes than asked, possibly 0. On an error
// the count still covers the checked bytes copied before it.
ErrorCode CExchNodeAttr::Read(void* buffer, DWORD length, DWORD* read) {
  if (read) *read = 0;
  if (buffer == nullptr || read == nullptr) return VQ_IMAGE_FAIL(ATTR_ERROR(vq::kErrBadArgument));
  if (!m_extents) return VQ_IMAGE_FAIL(ATTR_ERROR(vq::kErrInconsistent));
  BYTE* out = static_cast<BYTE*>(buffer);
  DWORD done = 0;
  while (done < length) {
    if (m_readPos >= m_loaded) {
      const UINT64 next = m_position + m_loaded;
      if (next >= m_record.nLength || m_blockIndex >= m_extents->GetCount()) break;
      ErrorCode rc = LoadBlock(m_blockIndex);
      if (rc != 0) {
        *read = done;
        return rc;
      }
    }
    const DWORD avail = m_loaded - m_readPos;
    const DWORD n = (length - done) < avail ? (length - done) : avail;
    std::memcpy(out + done, m_buffer.get() + m_readPos, n);
    m_readPos += n;
    done += n;
  }
  *read = done;
  return 0;
}

ErrorCode CExchNodeAttr::Seek(UINT64 offset, DWORD origin, UINT64* position) {
  if (!m_extents) return VQ_IMAGE_FAIL(ATTR_ERROR(vq::kErrInconsistent));
  const UINT64 current = m_position + m_readPos;
  UINT64 target = 0;
  const INT64 delta = static_cast<INT64>(offset);
  switch (origin) {
    case 0: target = offset; break;
    case 1:
      if (delta < 0 && static_cast<UINT64>(-(delta + 1)) + 1 > current)
        return VQ_IMAGE_FAIL(ATTR_ERROR(vq::kErrBadArgument));
      target = current + offset;
      break;
    case 2:
      if (delta < 0 && static_cast<UINT64>(-(delta + 1)) + 1 > m_record.nLength)
        return VQ_IMAGE_FAIL(ATTR_ERROR(vq::kErrBadArgument));
      target = m_record.nLength + offset;
      break;
    default: return VQ_IMAGE_FAIL(ATTR_ERROR(vq::kErrBadArgument));
  }
  if (origin != 0 && delta > 0 && target < offset) return VQ_IMAGE_FAIL(ATTR_ERROR(vq::kErrBadArgument));
  if (target > m_record.nLength) return VQ_IMAGE_FAIL(ATTR_ERROR(vq::kErrBadArgument));
  if (target >= m_position && target < m_position + m_loaded) {
    m_readPos = static_cast<DWORD>(target - m_position);
  } else if (target == m_record.nLength) {
    m_position = target;
    m_loaded = 0;
    m_readPos = 0;
    m_blockIndex = m_extents->GetCount();
  } else {
    ErrorCode rc = LoadBlock(static_cast<DWORD>(target / kBlockSize));
    if (rc != 0) return rc;
    m_readPos = static_cast<DWORD>(target - m_position);
  }
  if (position) *position = target;
  return 0;
}

ErrorCode CExchNodeAttr::VisitBlocks(VisitBlockCallback callback, void* argument, DWORD interval, DWORD* counter,
                                     CheckedBlocks* checked) {
  if (!m_extents) return VQ_IMAGE_FAIL(ATTR_ERROR(vq::kErrInconsistent));
  DWORD local = 0;
  DWORD* tick = counter ? counter : &local;
  // The walk starts after the block in hand, if any.
  DWORD index = m_loaded > 0 ? m_blockIndex : static_cast<DWORD>(m_position / kBlockSize);
  for (; index < m_extents->GetCount(); ++index) {
    if (interval > 0) {
      ++*tick;
      if (*tick < interval) continue;
      *tick = 0;
    }
    CheckedBlock block;
    if (checked != nullptr) {
      const BYTE* record = m_extents->Get(index);
      const UINT64 start = static_cast<UINT64>(index) * kBlockSize;
      block.address = RecAddress(record);
      block.crc = RecCrc(record);
      block.length = RecLength(record);
      block.plain = PlainLength(start);
      if (checked->count(block) != 0) continue;
    }
    ErrorCode rc = LoadBlock(index);
    if (rc != 0) return rc;
    if (checked != nullptr) checked->insert(block);
    if (callback != nullptr && argument != nullptr) {
      const DWORD result = callback(argument, m_loaded, 0);
      if (result != 0) return result;
    }
  }
  m_position = m_record.nLength;
  m_loaded = 0;
  m_readPos = 0;
  m_blockIndex = m_extents->GetCount();
  return 0;
}
