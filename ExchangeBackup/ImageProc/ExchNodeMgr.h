// CExchNodeMgr: the node table of an open image.
// Its place in the file set: docs/image-format.md, section 4.1.
//
// The node table is a sequence of node groups, each the node's stream
// records (20 bytes each), the node-table offsets of its children (u64 each)
// and then the node record:
//
//   +0  u32  0
//   +4  u32  node kind (0xFFFFFFFF for the root)
//   +8  u32  child count c
//   +12 u32  stream count s
//   +16      name: UTF-16 units and a 0 terminator (at most 259 units)
//
// A node is addressed by the offset of its record; its children's offsets
// lie at (offset - 8c) and its stream records at (offset - 8c - 20s). Every
// node follows its descendants, the root comes last. While an image is open
// the table lives in a memory file.
#pragma once

#include "ExchangeBackup/ImageProc/QfFile.h"
#include "ExchangeBackup/ImageProc/RefCount.h"
#include "ExchangeBackup/VQError.h"
#include "Platform/Win32/WinTypes.h"

// The node record as the engine holds it in memory; its stored form is the
// first 16 bytes followed by the name up to and including its terminator.
struct _tagExchNode {
  DWORD nReserved = 0;
  DWORD nKind = 0;
  DWORD nChildCount = 0;
  DWORD nStreamCount = 0;
  WCHAR szName[MAX_PATH] = {};
};

namespace vq {
// Size of a node record's fixed part and the longest stored record.
constexpr DWORD kNodeRecordFixed = 16;
constexpr DWORD kNodeRecordMax = kNodeRecordFixed + 2 * MAX_PATH;  // 536
constexpr DWORD kRootKind = 0xFFFFFFFFu;
constexpr UINT64 kNoOffset = ~0ull;

// Stored length of a node record whose name has `nameLength` units.
inline DWORD NodeRecordSize(size_t nameLength) { return kNodeRecordFixed + 2 * static_cast<DWORD>(nameLength) + 2; }
// Writes the stored form of `node` into `out` (kNodeRecordMax bytes) and
// returns its length.
DWORD EncodeNodeRecord(const _tagExchNode& node, BYTE* out);
// Reads a stored record of `length` available bytes. Fails with kind 12 when
// the name has no terminator within them or is 260 units or longer.
ErrorCode DecodeNodeRecord(const BYTE* data, DWORD length, _tagExchNode* node);
}  // namespace vq

class CExchNodeMgr : public CRefCount {
 public:
  CExchNodeMgr() = default;
  ~CExchNodeMgr() override;

  // Creates and opens the file (a memory file for kind 2) unless one is held.
  vq::ErrorCode Open(DWORD fileKind);
  vq::ErrorCode AppendNode(const _tagExchNode* node, UINT64* offset);
  vq::ErrorCode Append(const void* data, DWORD length, DWORD* written);
  // Reads the record at `offset`; the bytes read stop at the end of the table.
  vq::ErrorCode ReadNode(UINT64 offset, _tagExchNode* node);
  // Reads exactly `length` bytes at `offset`; a range beyond the table is kind 12.
  vq::ErrorCode ReadAt(UINT64 offset, void* buffer, DWORD length, DWORD* read);
  UINT64 GetSize();
  // Checks that the table below the root at `rootOffset` is a tree: every
  // node is reached once, its lists lie inside the table before its record
  // and its children before it. A node reached twice (a table whose nodes
  // share children) is kind 12.
  vq::ErrorCode CheckTree(UINT64 rootOffset);
  vq::ErrorCode Close();
  CQfFile* File() const { return m_file.Get(); }

 private:
  CRefPtr<CQfFile> m_file;
};
