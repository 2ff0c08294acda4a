#include "ExchangeBackup/ImageProc/ExchNode.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "ExchangeBackup/ImageProc/ByteOrder.h"
#include "ExchangeBackup/ImageProc/ExchNodeAttr.h"
#include "ExchangeBackup/ImageProc/ImageLog.h"
#include "Platform/Win32/WideText.h"

using vq::ErrorCode;

namespace {

#define NODE_ERROR(kind) VQ_ERROR(vq::kModuleImage, (kind))

size_t NameLength(const WCHAR* name) {
  size_t n = 0;
  while (name[n] != 0) ++n;
  return n;
}

// Bytes for one node's lists while they are encoded or decoded: room for a
// usual node in place, a heap block for a node of many children.
class ListBytes {
 public:
  explicit ListBytes(size_t n) {
    if (n > sizeof(m_inline)) {
      m_heap.reset(new BYTE[n]);
      m_data = m_heap.get();
    }
  }
  BYTE* Data() { return m_data; }

 private:
  BYTE m_inline[1024];
  std::unique_ptr<BYTE[]> m_heap;
  BYTE* m_data = m_inline;
};

// Whether two stream records carry the same id. A node has a few streams:
// they are compared pairwise, and sorted only when there are many.
bool HasRepeatedId(const std::vector<ExchStreamRecord>& streams) {
  const size_t n = streams.size();
  if (n <= 16) {
    for (size_t i = 1; i < n; ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (streams[i].nId == streams[j].nId) return true;
      }
    }
    return false;
  }
  std::vector<DWORD> ids(n);
  for (size_t i = 0; i < n; ++i) ids[i] = streams[i].nId;
  std::sort(ids.begin(), ids.end());
  return std::adjacent_find(ids.begin(), ids.end()) != ids.end();
}
}  // namespace

namespace vq {

// Packed layout of 20 bytes: id at 0, length at 4, extent offset at 12. Save and LoadFromBase both
// step by this size.
void EncodeStreamRecord(const ExchStreamRecord& record, BYTE* out) {
  vq::StoreU32(out, record.nId);
  vq::StoreU64(out + 4, record.nLength);
  vq::StoreU64(out + 12, record.nExtentOffset);
}

ExchStreamRecord DecodeStreamRecord(const BYTE* in) {
  ExchStreamRecord r;
  r.nId = vq::LoadU32(in);
  r.nLength = vq::LoadU64(in + 4);
  r.nExtentOffset = vq::LoadU64(in + 12);
  return r;
}

int CompareNameNoCase(std::u16string_view a, std::u16string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = VqWcharToLowerAscii(a[i]);
    const char16_t y = VqWcharToLowerAscii(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool SameNameNoCase(std::u16string_view a, const WCHAR* b) {
  const size_t n = a.size();
  for (size_t i = 0; i < n; ++i) {
    if (b[i] == 0) return false;
    if (a[i] != b[i] && VqWcharToLowerAscii(a[i]) != VqWcharToLowerAscii(b[i])) return false;
  }
  return b[n] == 0;
}

}  // namespace vq

CExchNode::CExchNode(const CRefPtr<CExchNode>& parent, const CRefPtr<CExchNodeMgr>& baseMgr,
                     const CRefPtr<CExchNodeMgr>& mgr)
    : m_parent(parent), m_baseMgr(baseMgr), m_mgr(mgr) {}

CExchNode::~CExchNode() = default;

// Starts the record with zero counts. A null name becomes empty, and a longer one is cut to
// MAX_PATH - 1 units so that the terminator fits.
void CExchNode::SetIdentity(DWORD kind, const WCHAR* name) {
  nReserved = 0;
  nKind = kind;
  nChildCount = 0;
  nStreamCount = 0;
  size_t n = name ? NameLength(name) : 0;
  if (n >= MAX_PATH) n = MAX_PATH - 1;
  if (n) std::memcpy(szName, name, n * sizeof(WCHAR));
  szName[n] = 0;
}

ErrorCode CExchNode::AddChild(CRefPtr<CExchNode>* child, const WCHAR* name, DWORD kind, DWORD* exists) {
  if (child) *child = nullptr;
  if (exists) *exists = 0;
  if (child == nullptr || name == nullptr) return VQ_IMAGE_FAIL(NODE_ERROR(vq::kErrBadArgument));
  size_t length = 0;
  while (length < MAX_PATH && name[length] != 0) ++length;
  if (length >= MAX_PATH) return VQ_IMAGE_FAIL(NODE_ERROR(vq::kErrBadArgument));
  const std::u16string_view text(name, length);
  const uint64_t hash = CChildNameSet::Hash(text);
  if (m_mgr && m_childNames.MayContain(hash)) {
    bool added = false;
    ErrorCode rc = IsChildAdded(text, hash, &added);
    if (rc != 0) return rc;
    if (added) {
      if (exists) *exists = 1;
      return VQ_IMAGE_FAIL(NODE_ERROR(vq::kErrBadArgument));
    }
  }
  CRefPtr<CExchNode> node;
  try {
    node = new CExchNode(CRefPtr<CExchNode>(this), m_baseMgr, m_mgr);
  } catch (...) {
    return VQ_IMAGE_FAIL(NODE_ERROR(vq::kErrOutOfMemory));
  }
  bool matched = false;
  if (m_baseMgr && m_baseChildren > 0) {
    ErrorCode rc = 0;
    bool read = false;
    const long index = FindBaseChild(text, kind, node.Get(), &read, &rc);
    if (rc != 0) return rc;
    if (index >= 0) {
      m_searchPos = static_cast<DWORD>(index);
      m_searchPosTaken = false;
      const UINT64 offset = m_childOffsets[static_cast<size_t>(index)];
      if (!read) rc = m_baseMgr->ReadNode(offset, node.Get());
      if (rc != 0) return rc;
      rc = node->LoadFromBase(offset);
      if (rc != 0) return rc;
      matched = true;
    }
  }
  if (!matched) {
    node->SetIdentity(kind, name);
    if (!m_mgr) return VQ_IMAGE_FAIL(NODE_ERROR(vq::kErrBadArgument));
  }
  try {
    m_childNames.Add(hash, text);
  } catch (...) {
    return VQ_IMAGE_FAIL(NODE_ERROR(vq::kErrOutOfMemory));
  }
  if (matched && m_mgr) m_searchPosTaken = true;
  *child = node;
  return 0;
}

ErrorCode CExchNode::IsChildAdded(std::u16string_view name, uint64_t hash, bool* added) {
  *added = false;
  if (m_childNames.IsUnsaved(hash, name)) {
    *added = true;
    return 0;
  }
  // Saved children of this backup: their names are in the node table.
  for (size_t i = m_baseChildren; i < m_childOffsets.size(); ++i) {
    _tagExchNode record;
    ErrorCode rc = m_mgr->ReadNode(m_childOffsets[i], &record);
    if (rc != 0) return rc;
    if (vq::SameNameNoCase(name, record.szName)) {
      *added = true;
      return 0;
    }
  }
  return 0;
}

long CExchNode::FindBaseChild(std::u16string_view name, DWORD kind, _tagExchNode* record, bool* read, ErrorCode* rc) {
  *rc = 0;
  *read = false;
  // Children that arrive in the base's order are found at the search
  // position or just after it, without an index. A child is refused when
  // its name was added before, so a base child already matched is skipped.
  if (!m_baseIndex) {
    const DWORD from = m_searchPosTaken ? m_searchPos + 1 : m_searchPos;
    for (DWORD i = from; i < m_baseChildren && i < m_searchPos + 2; ++i) {
      *rc = m_baseMgr->ReadNode(m_childOffsets[i], record);
      if (*rc != 0) return -1;
      if (record->nKind == kind && vq::SameNameNoCase(name, record->szName)) {
        *read = true;
        return static_cast<long>(i);
      }
    }
    *rc = BuildBaseIndex();
    if (*rc != 0) return -1;
  }
  auto it = m_baseIndex->find(BaseKey{std::u16string(name), kind});
  if (it == m_baseIndex->end() || it->second.empty()) return -1;
  const std::vector<DWORD>& at = it->second;
  auto pos = std::lower_bound(at.begin(), at.end(), m_searchPos);
  return static_cast<long>(pos != at.end() ? *pos : at.front());
}

ErrorCode CExchNode::BuildBaseIndex() {
  try {
    m_baseIndex.reset(new std::map<BaseKey, std::vector<DWORD>>());
    for (DWORD i = 0; i < m_baseChildren; ++i) {
      _tagExchNode record;
      ErrorCode rc = m_baseMgr->ReadNode(m_childOffsets[i], &record);
      if (rc != 0) return rc;
      (*m_baseIndex)[BaseKey{std::u16string(record.szName), record.nKind}].push_back(i);
    }
  } catch (...) {
    m_baseIndex.reset();
    return VQ_IMAGE_FAIL(NODE_ERROR(vq::kErrOutOfMemory));
  }
  return 0;
}

ErrorCode CExchNode::LoadFromBase(UINT64 offset) {
  if (!m_baseMgr) return VQ_IMAGE_FAIL(NODE_ERROR(vq::kErrNotSupported));
  m_changed = 0;
  const UINT64 c = nChildCount;
  const UINT64 s = nStreamCount;
  // The node's lists lie directly before its record, inside the table.
  if (offset == ~0ull || 8 * c + 20 * s > offset) return VQ_IMAGE_FAIL(NODE_ERROR(vq::kErrCodec));
  try {
    // This backup's lists follow the base's in the same vectors, mostly as
    // long again: room for both up front, so that they are not copied.
    m_childOffsets.reserve(static_cast<size_t>(2 * c));
    m_childOffsets.assign(static_cast<size_t>(c), 0);
    m_streams.reserve(static_cast<size_t>(2 * s));
    m_streams.assign(static_cast<size_t>(s), ExchStreamRecord());
    if (c > 0) {
      ListBytes raw(static_cast<size_t>(8 * c));
      ErrorCode rc = m_baseMgr->ReadAt(offset - 8 * c, raw.Data(), static_cast<DWORD>(8 * c), nullptr);
      if (rc != 0) return rc;
      for (size_t i = 0; i < c; ++i) {
        m_childOffsets[i] = vq::LoadU64(raw.Data() + 8 * i);
        // Children are saved before their parent: an offset at or after the
        // node itself is not a child of this tree.
        if (m_childOffsets[i] >= offset) return VQ_IMAGE_FAIL(NODE_ERROR(vq::kErrCodec));
      }
    }
    if (s > 0) {
      ListBytes raw(static_cast<size_t>(20 * s));
      ErrorCode rc = m_baseMgr->ReadAt(offset - 8 * c - 20 * s, raw.Data(), static_cast<DWORD>(20 * s), nullptr);
      if (rc != 0) return rc;
      for (size_t i = 0; i < s; ++i) m_streams[i] = vq::DecodeStreamRecord(raw.Data() + 20 * i);
      // Only one stream of an id can be opened: a second one would never
      // be read, nor checked.
      if (HasRepeatedId(m_streams)) return VQ_IMAGE_FAIL(NODE_ERROR(vq::kErrCodec));
    }
  } catch (...) {
    return VQ_IMAGE_FAIL(NODE_ERROR(vq::kErrOutOfMemory));
  }
  m_baseChildren = static_cast<DWORD>(c);
  m_baseStreams = static_cast<DWORD>(s);
  m_baseOffset = offset;
  m_baseIndex.reset();
  m_searchPos = 0;
  m_searchPosTaken = false;
  nChildCount = 0;
  nStreamCount = 0;
  return 0;
}

// Called by a child's Save. The offset refers to the new table and goes behind the base offsets,
// which later AddChild calls still search.
void CExchNode::AddChildOffset(UINT64 offset, DWORD changed) {
  m_childOffsets.push_back(offset);
  ++nChildCount;
  if (changed) m_changed = 1;
}

void CExchNode::ChildSaved(UINT64 offset, DWORD changed, const WCHAR* name) {
  AddChildOffset(offset, changed);
  m_childNames.Saved(name);
}

void CExchNode::AddStreamRecord(const ExchStreamRecord& record, DWORD changed) {
  m_streams.push_back(record);
  ++nStreamCount;
  if (changed) m_changed = 1;
}

ErrorCode CExchNode::Save(DWORD* changed, DWORD skip) {
  if (!m_mgr || skip) return 0;
  if (m_streams.size() < nStreamCount || m_childOffsets.size() < nChildCount)
    return VQ_IMAGE_FAIL(NODE_ERROR(vq::kErrInconsistent));
  // A node whose number of streams or children differs from its base's is
  // changed even when every one of them is unchanged.
  if (!m_changed && (m_baseStreams != nStreamCount || m_baseChildren != nChildCount)) m_changed = 1;
  try {
    if (nStreamCount > 0) {
      const size_t bytes = static_cast<size_t>(vq::kStreamRecordSize) * nStreamCount;
      ListBytes raw(bytes);
      const size_t first = m_streams.size() - nStreamCount;
      for (DWORD i = 0; i < nStreamCount; ++i) vq::EncodeStreamRecord(m_streams[first + i], raw.Data() + 20 * i);
      ErrorCode rc = m_mgr->Append(raw.Data(), static_cast<DWORD>(bytes), nullptr);
      if (rc != 0) return rc;
    }
    if (nChildCount > 0) {
      const size_t bytes = static_cast<size_t>(8) * nChildCount;
      ListBytes raw(bytes);
      const size_t first = m_childOffsets.size() - nChildCount;
      for (DWORD i = 0; i < nChildCount; ++i) vq::StoreU64(raw.Data() + 8 * i, m_childOffsets[first + i]);
      ErrorCode rc = m_mgr->Append(raw.Data(), static_cast<DWORD>(bytes), nullptr);
      if (rc != 0) return rc;
    }
  } catch (...) {
    return VQ_IMAGE_FAIL(NODE_ERROR(vq::kErrOutOfMemory));
  }
  UINT64 offset = 0;
  ErrorCode rc = m_mgr->AppendNode(this, &offset);
  if (rc != 0) return rc;
  if (m_parent) m_parent->ChildSaved(offset, m_changed, szName);
  if (changed) *changed = m_changed;
  return 0;
}

ErrorCode CExchNode::OpenStream(CRefPtr<CExchNodeAttr>* stream, CExchImgVolMgr* volumes, DWORD id,
                                const CRefPtr<CAttDICMgr>& baseDic, const CRefPtr<CAttDICMgr>& dic) {
  if (stream == nullptr) return VQ_IMAGE_FAIL(NODE_ERROR(vq::kErrBadArgument));
  *stream = nullptr;
  CRefPtr<CExchNodeAttr> opened;
  try {
    // A backup writes each stream of a node once: a second record of the
    // same id would hide the first from every reader.
    if (m_mgr && !m_writtenIds.Insert(id)) return VQ_IMAGE_FAIL(NODE_ERROR(vq::kErrBadArgument));
    for (DWORD i = 0; i < m_baseStreams && i < m_streams.size(); ++i) {
      if (m_streams[i].nId == id) {
        opened = new CExchNodeAttr(CRefPtr<CExchNode>(this), m_streams[i], 0, volumes, baseDic, dic);
        break;
      }
    }
    if (!opened && m_mgr) {
      ExchStreamRecord fresh;
      fresh.nId = id;
      opened = new CExchNodeAttr(CRefPtr<CExchNode>(this), fresh, 1, volumes, baseDic, dic);
    }
  } catch (...) {
    return VQ_IMAGE_FAIL(NODE_ERROR(vq::kErrOutOfMemory));
  }
  if (!opened) return VQ_IMAGE_FAIL(NODE_ERROR(vq::kErrBadArgument));
  ErrorCode rc = opened->Open();
  if (rc != 0) return rc;
  *stream = opened;
  return 0;
}

// Lists base children only, in batches. A null array returns the total and rewinds the cursor;
// after that *count is the capacity going in and the number filled coming out. Five children read
// two at a time give 2, 2, 1, then 0.
ErrorCode CExchNode::GetChildNodes(ExchNodeEntry* entries, DWORD* count) {
  if (count == nullptr) return VQ_IMAGE_FAIL(NODE_ERROR(vq::kErrBadArgument));
  if (entries == nullptr) {
    *count = m_baseChildren;
    m_childCursor = 0;
    return 0;
  }
  DWORD filled = 0;
  while (filled < *count && m_childCursor < m_baseChildren) {
    if (!m_baseMgr) return VQ_IMAGE_FAIL(NODE_ERROR(vq::kErrGeneral));
    _tagExchNode record;
    ErrorCode rc = m_baseMgr->ReadNode(m_childOffsets[m_childCursor], &record);
    if (rc != 0) return rc;
    entries[filled].nKind = record.nKind;
    std::memcpy(entries[filled].szName, record.szName, sizeof(record.szName));
    ++filled;
    ++m_childCursor;
  }
  *count = filled;
  return 0;
}

// Same protocol as GetChildNodes with its own cursor, but served from the loaded records without
// reading the table.
ErrorCode CExchNode::GetNodeStreams(ExchStreamEntry* entries, DWORD* count) {
  if (count == nullptr) return VQ_IMAGE_FAIL(NODE_ERROR(vq::kErrBadArgument));
  if (entries == nullptr) {
    *count = m_baseStreams;
    m_streamCursor = 0;
    return 0;
  }
  DWORD filled = 0;
  while (filled < *count && m_streamCursor < m_baseStreams) {
    entries[filled].nStreamId = m_streams[m_streamCursor].nId;
    entries[filled].nLength = m_streams[m_streamCursor].nLength;
    ++filled;
    ++m_streamCursor;
  }
  *count = filled;
  return 0;
}
