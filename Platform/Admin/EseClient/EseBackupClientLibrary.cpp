// The ESE backup client library of the simulated machine: lists the backup
// nodes of the local host from the lab.
#include <new>

#include "Platform/Admin/EseBackupClient.h"
#include "Platform/Lab/CurrentLab.h"

namespace {

// Returns a terminated copy that FreeTree releases with delete[], or null when memory runs out.
WCHAR* CopyName(const std::u16string& name) {
  WCHAR* copy = new (std::nothrow) WCHAR[name.size() + 1];
  if (!copy) return nullptr;
  name.copy(copy, name.size());
  copy[name.size()] = 0;
  return copy;
}

// The parentheses zero the node, so both links start null. A node is returned only with its name;
// otherwise nothing is left allocated.
BACKUP_NODE_TREE* NewNode(const std::u16string& name, ULONG flags) {
  BACKUP_NODE_TREE* node = new (std::nothrow) BACKUP_NODE_TREE();
  if (!node) return nullptr;
  node->wszName = CopyName(name);
  node->fFlags = flags;
  if (!node->wszName) {
    delete node;
    return nullptr;
  }
  return node;
}

// Recurses along pNextNode but loops along pChildNode, so a long chain of backup nodes does not
// deepen the stack. The child link is read before its node is deleted. Null is accepted.
void FreeTree(BACKUP_NODE_TREE* node) {
  while (node) {
    FreeTree(node->pNextNode);
    BACKUP_NODE_TREE* child = node->pChildNode;
    delete[] node->wszName;
    delete node;
    node = child;
  }
}

}  // namespace

// The result is cleared early, so later failures hand back null. On success the caller owns the
// tree and returns it through ESEBackupRestoreFreeNodes.
extern "C" __attribute__((visibility("default"))) HRESULT HrESEBackupRestoreGetNodes(
    WCHAR* wszComputerName, BACKUP_NODE_TREE** ppBackupNodeTree) {
  if (!ppBackupNodeTree) return E_POINTER;
  *ppBackupNodeTree = nullptr;
  if (!wszComputerName) return E_INVALIDARG;
  std::shared_ptr<vq::lab::Lab> lab = vq::lab::CurrentLab::Get();
  if (!lab) return static_cast<HRESULT>(0x800706BAu);  // the RPC server is unavailable
  const vq::lab::Host& host = lab->localHost();
  if (host.backupNodesResult != 0) return static_cast<HRESULT>(host.backupNodesResult);
  BACKUP_NODE_TREE* root = NewNode(u"Microsoft Exchange Server", BACKUP_NODE_TYPE_ANNOTATION);
  if (!root) return E_OUTOFMEMORY;
  BACKUP_NODE_TREE* last = root;
  for (const std::u16string& name : host.backupNodes) {
    BACKUP_NODE_TREE* node = NewNode(name, BACKUP_NODE_TYPE_MACHINE);
    if (!node) {
      // The failed node was never linked; freeing the root releases all earlier ones.
      FreeTree(root);
      return E_OUTOFMEMORY;
    }
    last->pChildNode = node;
    last = node;
  }
  *ppBackupNodeTree = root;
  return S_OK;
}

extern "C" __attribute__((visibility("default"))) void ESEBackupRestoreFreeNodes(BACKUP_NODE_TREE* pBackupNodeTree) {
  FreeTree(pBackupNodeTree);
}
