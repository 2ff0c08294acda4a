// The node table and the attribute dictionary as the image object holds
// them: input is the node table's length, the node table and then the
// dictionary. The tree is checked, walked node by node, and every stream's
// extent table is loaded from the dictionary.
#include <cstdint>
#include <vector>

#include "ExchangeBackup/ImageProc/AttDICMgr.h"
#include "ExchangeBackup/ImageProc/Dic.h"
#include "ExchangeBackup/ImageProc/ExchNode.h"
#include "ExchangeBackup/ImageProc/ExchNodeAttr.h"
#include "ExchangeBackup/ImageProc/ExchNodeMgr.h"
#include "tests/fuzz/FuzzInput.h"

namespace {
const DWORD kMemoryFile = 2;

// Opening a stream for reading loads its extent table from the dictionary
// (no volume is needed until a block is read).
void LoadExtents(const CRefPtr<CAttDICMgr>& dictionary, const ExchStreamEntry& entry, CExchNode* node) {
  CRefPtr<CExchNodeAttr> stream;
  (void)node->OpenStream(&stream, nullptr, entry.nStreamId, dictionary, CRefPtr<CAttDICMgr>());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vqfuzz::FuzzInput in(data, size);
  const std::vector<uint8_t> table = in.Bytes(in.U32());
  const std::vector<uint8_t> dict = in.Rest();
  if (table.size() < vq::NodeRecordSize(0)) return 0;
  CRefPtr<CExchNodeMgr> nodes(new CExchNodeMgr());
  CRefPtr<CAttDICMgr> dictionary(new CAttDICMgr());
  if (nodes->Open(kMemoryFile) != 0 || dictionary->Open(kMemoryFile) != 0) return 0;
  if (nodes->Append(table.data(), static_cast<DWORD>(table.size()), nullptr) != 0) return 0;
  if (!dict.empty()) {
    UINT64 at = 0;
    if (dictionary->Write(dict.data(), static_cast<DWORD>(dict.size()), nullptr, &at, TRUE) != 0) return 0;
  }
  const UINT64 rootOffset = table.size() - vq::NodeRecordSize(0);
  if (nodes->CheckTree(rootOffset) != 0) return 0;
  CRefPtr<CExchNode> root(new CExchNode(CRefPtr<CExchNode>(), nodes, CRefPtr<CExchNodeMgr>()));
  if (nodes->ReadNode(rootOffset, root.Get()) != 0 || root->LoadFromBase(rootOffset) != 0) return 0;
  std::vector<CRefPtr<CExchNode>> pending{root};
  while (!pending.empty()) {
    CRefPtr<CExchNode> node = pending.back();
    pending.pop_back();
    DWORD count = 0;
    if (node->GetNodeStreams(nullptr, &count) != 0) continue;
    std::vector<ExchStreamEntry> streams(count);
    if (count > 0 && node->GetNodeStreams(streams.data(), &count) != 0) continue;
    for (DWORD i = 0; i < count; ++i) LoadExtents(dictionary, streams[i], node.Get());
    if (node->GetChildNodes(nullptr, &count) != 0) continue;
    std::vector<ExchNodeEntry> children(count);
    if (count > 0 && node->GetChildNodes(children.data(), &count) != 0) continue;
    for (DWORD i = 0; i < count; ++i) {
      CRefPtr<CExchNode> child;
      if (node->AddChild(&child, children[i].szName, children[i].nKind, nullptr) == 0 && child)
        pending.push_back(child);
    }
  }
  return 0;
}
