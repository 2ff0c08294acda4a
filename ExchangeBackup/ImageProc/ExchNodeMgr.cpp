#include "ExchangeBackup/ImageProc/ExchNodeMgr.h"

#include <cstring>
#include <unordered_set>
#include <vector>

#include "ExchangeBackup/ImageProc/ByteOrder.h"
#include "ExchangeBackup/ImageProc/ImageLog.h"

using vq::ErrorCode;

namespace {

size_t NameLength(const WCHAR* name) {
  size_t n = 0;
  while (n < MAX_PATH && name[n] != 0) ++n;
  return n;
}
}  // namespace

namespace vq {

// A name without a terminator in the array is cut to 259 units, and the loop's last pass writes
// the terminator. A name of 3 units gives 16 + 6 + 2 = 24 bytes; 259 units give 536, the full
// buffer.
DWORD EncodeNodeRecord(const _tagExchNode& node, BYTE* out) {
  size_t n = NameLength(node.szName);
  if (n >= MAX_PATH) n = MAX_PATH - 1;
  const DWORD fixed[4] = {node.nReserved, node.nKind, node.nChildCount, node.nStreamCount};
  for (int i = 0; i < 4; ++i) StoreU32(out + 4 * i, fixed[i]);
  for (size_t i = 0; i <= n; ++i) {
    const char16_t c = i < n ? node.szName[i] : 0;
    out[kNodeRecordFixed + 2 * i] = static_cast<BYTE>(c);
    out[kNodeRecordFixed + 2 * i + 1] = static_cast<BYTE>(c >> 8);
  }
  return NodeRecordSize(n);
}

ErrorCode DecodeNodeRecord(const BYTE* data, DWORD length, _tagExchNode* node) {
  if (length < kNodeRecordFixed + 2) return VQ_ERROR(kModuleImage, kErrCodec);
  DWORD fixed[4];
  for (int i = 0; i < 4; ++i) fixed[i] = LoadU32(data + 4 * i);
  const DWORD units = (length - kNodeRecordFixed) / 2;
  DWORD n = 0;
  for (;; ++n) {
    if (n >= units || n >= MAX_PATH) return VQ_ERROR(kModuleImage, kErrCodec);
    const char16_t c =
        static_cast<char16_t>(data[kNodeRecordFixed + 2 * n] | (data[kNodeRecordFixed + 2 * n + 1] << 8));
    if (c == 0) break;
    node->szName[n] = c;
  }
  node->szName[n] = 0;
  node->nReserved = fixed[0];
  node->nKind = fixed[1];
  node->nChildCount = fixed[2];
  node->nStreamCount = fixed[3];
  return 0;
}

}  // namespace vq

CExchNodeMgr::~CExchNodeMgr() { Close(); }

ErrorCode CExchNodeMgr::Open(DWORD fileKind) {
  if (m_file) return 0;
  ErrorCode rc = vq::OpenUnnamedQfFile(fileKind, &m_file);
  return VQ_IMAGE_FAIL(rc);
}

ErrorCode CExchNodeMgr::AppendNode(const _tagExchNode* node, UINT64* offset) {
  if (!m_file || node == nullptr || offset == nullptr)
    return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument));
  const UINT64 size = m_file->GetSize();
  if (size == vq::kNoOffset) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrInconsistent));
  BYTE record[vq::kNodeRecordMax];
  const DWORD length = vq::EncodeNodeRecord(*node, record);
  ErrorCode rc = vq::SeekQfFile(m_file.Get(), size);
  VQ_RETURN_IF_FAILED(rc);
  DWORD written = 0;
  rc = m_file->Write(record, length, &written);
  VQ_RETURN_IF_FAILED(rc);
  *offset = size;
  return 0;
}

// Length 0 is an error, so a caller with an empty list must skip this call.
ErrorCode CExchNodeMgr::Append(const void* data, DWORD length, DWORD* written) {
  if (!m_file || data == nullptr || length == 0) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument));
  const UINT64 size = m_file->GetSize();
  if (size == vq::kNoOffset) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrInconsistent));
  ErrorCode rc = vq::SeekQfFile(m_file.Get(), size);
  VQ_RETURN_IF_FAILED(rc);
  DWORD done = 0;
  rc = m_file->Write(data, length, &done);
  if (written) *written = done;
  return VQ_IMAGE_FAIL(rc);
}

ErrorCode CExchNodeMgr::ReadNode(UINT64 offset, _tagExchNode* node) {
  if (!m_file || node == nullptr || offset == vq::kNoOffset)
    return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument));
  const UINT64 size = m_file->GetSize();
  if (size == vq::kNoOffset || offset >= size || size - offset < vq::kNodeRecordFixed + 2)
    return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrCodec));
  BYTE record[vq::kNodeRecordMax];
  // The name's length is not known yet, so up to 536 bytes are read and the decoder stops at the
  // terminator. In a table of 1000 bytes, offset 976 gives 24.
  const DWORD want = size - offset < vq::kNodeRecordMax ? static_cast<DWORD>(size - offset) : vq::kNodeRecordMax;
  DWORD got = 0;
  ErrorCode rc = ReadAt(offset, record, want, &got);
  if (rc != 0) return rc;
  rc = vq::DecodeNodeRecord(record, got, node);
  return VQ_IMAGE_FAIL(rc);
}

ErrorCode CExchNodeMgr::ReadAt(UINT64 offset, void* buffer, DWORD length, DWORD* read) {
  if (!m_file || offset == vq::kNoOffset || buffer == nullptr || length == 0)
    return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument));
  const UINT64 size = m_file->GetSize();
  // Comparing length with size - offset, once offset is known not to exceed size, cannot overflow
  // as offset + length could.
  if (size == vq::kNoOffset || offset > size || size - offset < length)
    return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrCodec));
  ErrorCode rc = vq::SeekQfFile(m_file.Get(), offset);
  VQ_RETURN_IF_FAILED(rc);
  DWORD got = 0;
  rc = m_file->Read(buffer, length, &got);
  VQ_RETURN_IF_FAILED(rc);
  if (got != length) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrCodec));
  if (read) *read = got;
  return 0;
}

UINT64 CExchNodeMgr::GetSize() {
  if (!m_file) {
    VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrGeneral));
    return vq::kNoOffset;
  }
  return m_file->GetSize();
}

// Walks the tree with an explicit stack, so its depth does not use up the call stack. Child
// offsets must be lower than their parent's, which rules out cycles; the set catches a node listed
// twice.
ErrorCode CExchNodeMgr::CheckTree(UINT64 rootOffset) {
  std::vector<UINT64> pending;
  std::unordered_set<UINT64> seen;
  try {
    pending.push_back(rootOffset);
    std::vector<BYTE> raw;
    while (!pending.empty()) {
      const UINT64 offset = pending.back();
      pending.pop_back();
      _tagExchNode node;
      ErrorCode rc = ReadNode(offset, &node);
      if (rc != 0) return rc;
      const UINT64 c = node.nChildCount;
      const UINT64 s = node.nStreamCount;
      // Both counts are widened to 64 bits, so the sum cannot overflow. Two children and one
      // stream need 36 bytes before the record.
      if (8 * c + 20 * s > offset) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrCodec));
      if (c == 0) continue;
      raw.resize(static_cast<size_t>(8 * c));
      rc = ReadAt(offset - 8 * c, raw.data(), static_cast<DWORD>(raw.size()), nullptr);
      if (rc != 0) return rc;
      for (size_t i = 0; i < c; ++i) {
        const UINT64 child = vq::LoadU64(&raw[8 * i]);
        if (child >= offset || !seen.insert(child).second)
          return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrCodec));
        pending.push_back(child);
      }
    }
  } catch (...) {
    return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrOutOfMemory));
  }
  return 0;
}

// The file is released even when closing it fails, so a second call returns 0 and Open can create
// a new one. The destructor drops the error; call this directly to see it.
ErrorCode CExchNodeMgr::Close() {
  if (!m_file) return 0;
  ErrorCode rc = m_file->Close();
  m_file = nullptr;
  return rc;
}
