// CExchNode: one node of the image's tree while the image is open.
//
// A node carries the caller's kind, a name of at most 259 UTF-16 units and
// any number of data streams (CExchNodeAttr) named by 32-bit ids. When a
// backup continues a chain, every node is first matched with its
// counterpart in the base's node table (same name without regard to case,
// same kind); its base stream records and child offsets are loaded, and the
// node counts as changed only when one of its streams or children changed or
// their number differs from the base's. Saving appends the node's group
// (stream records, child offsets, record) to the node table; a node is saved
// after all its children and streams, the root last.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ExchangeBackup/ImageProc/AttDICMgr.h"
#include "ExchangeBackup/ImageProc/ChildNameSet.h"
#include "ExchangeBackup/ImageProc/ExchNodeMgr.h"
#include "ExchangeBackup/ImageProc/RefCount.h"
#include "ExchangeBackup/ImageProc/StreamIdSet.h"
#include "ExchangeBackup/VQError.h"
#include "Platform/Win32/WinTypes.h"

class CExchImgVolMgr;
class CExchNodeAttr;

// A stream record: u32 id, u64 length, u64 offset of the extent table in the
// attribute dictionary (all ones: none). Stored as 20 bytes.
struct ExchStreamRecord {
  DWORD nId = 0;
  UINT64 nLength = 0;
  UINT64 nExtentOffset = ~0ull;
};

namespace vq {
constexpr DWORD kStreamRecordSize = 20;
void EncodeStreamRecord(const ExchStreamRecord& record, BYTE* out);
ExchStreamRecord DecodeStreamRecord(const BYTE* in);
// Compares UTF-16 names without regard to the case of ASCII letters, as the
// child-name ordering of a node does.
int CompareNameNoCase(std::u16string_view a, std::u16string_view b);
// Whether a name equals the terminated name `b` without regard to the case of
// ASCII letters (CompareNameNoCase(a, b) == 0, without making a string of b).
bool SameNameNoCase(std::u16string_view a, const WCHAR* b);
}  // namespace vq

// One entry of a node's child listing.
struct ExchNodeEntry {
  DWORD nKind;
  WCHAR szName[MAX_PATH];
};

// One entry of a node's stream listing.
struct ExchStreamEntry {
  DWORD nStreamId;
  UINT64 nLength;
};

class CExchNode : public _tagExchNode, public CRefCount {
 public:
  CExchNode(const CRefPtr<CExchNode>& parent, const CRefPtr<CExchNodeMgr>& baseMgr, const CRefPtr<CExchNodeMgr>& mgr);
  ~CExchNode() override;

  vq::ErrorCode AddChild(CRefPtr<CExchNode>* child, const WCHAR* name, DWORD kind, DWORD* exists);
  // Loads the base lists of the node whose record (already read into this
  // node) lies at `offset` of the base node table.
  vq::ErrorCode LoadFromBase(UINT64 offset);
  vq::ErrorCode Save(DWORD* changed, DWORD skip);
  void AddChildOffset(UINT64 offset, DWORD changed);
  // AddChildOffset from a child's Save, which also lets the name set drop
  // the child's text (its record holds it).
  void ChildSaved(UINT64 offset, DWORD changed, const WCHAR* name);
  void AddStreamRecord(const ExchStreamRecord& record, DWORD changed);
  vq::ErrorCode OpenStream(CRefPtr<CExchNodeAttr>* stream, CExchImgVolMgr* volumes, DWORD id,
                           const CRefPtr<CAttDICMgr>& baseDic, const CRefPtr<CAttDICMgr>& dic);
  vq::ErrorCode GetChildNodes(ExchNodeEntry* entries, DWORD* count);
  vq::ErrorCode GetNodeStreams(ExchStreamEntry* entries, DWORD* count);
  void ResetChildCursor() { m_childCursor = 0; }
  void ResetStreamCursor() { m_streamCursor = 0; }

  DWORD IsChanged() const { return m_changed; }
  CExchNodeMgr* NodeMgr() const { return m_mgr.Get(); }
  // Sets kind and name (at most 259 units) of a new node.
  void SetIdentity(DWORD kind, const WCHAR* name);

 private:
  struct BaseKey {
    std::u16string name;
    DWORD kind;
    bool operator<(const BaseKey& other) const {
      int c = vq::CompareNameNoCase(name, other.name);
      return c != 0 ? c < 0 : kind < other.kind;
    }
  };

  // Base child index matching name and kind, the first at or after the
  // search position, else the first before it; -1 when none. When the match
  // was read on the way, its record is left in `record` and *read is set.
  long FindBaseChild(std::u16string_view name, DWORD kind, _tagExchNode* record, bool* read, vq::ErrorCode* rc);
  vq::ErrorCode BuildBaseIndex();

  CRefPtr<CExchNode> m_parent;
  std::vector<ExchStreamRecord> m_streams;
  std::vector<UINT64> m_childOffsets;
  // Whether a child of this name (of this hash) was added in this backup.
  vq::ErrorCode IsChildAdded(std::u16string_view name, uint64_t hash, bool* added);

  CChildNameSet m_childNames;
  // Stream ids opened for writing in this backup: each at most once.
  CStreamIdSet m_writtenIds;
  DWORD m_childCursor = 0;
  DWORD m_streamCursor = 0;
  DWORD m_searchPos = 0;
  // The base child at the search position was matched: its name is taken,
  // so a later child cannot match it again.
  bool m_searchPosTaken = false;
  DWORD m_changed = 1;
  CRefPtr<CExchNodeMgr> m_baseMgr;
  CRefPtr<CExchNodeMgr> m_mgr;
  // How many entries of the two lists came from the base.
  DWORD m_baseStreams = 0;
  DWORD m_baseChildren = 0;
  UINT64 m_baseOffset = ~0ull;
  std::unique_ptr<std::map<BaseKey, std::vector<DWORD>>> m_baseIndex;
};
