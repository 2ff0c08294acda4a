// The reference count shared by every store object of the server tree. All
// users of the tree run on one thread, so the count is a plain integer.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ExchangeBackup/ExchangeAdmin/RunnerReply.h"
#include "Platform/Win32/WideText.h"

namespace CDOEXProc {

class CBaseRefProc {
 public:
  CBaseRefProc() = default;
  virtual ~CBaseRefProc() = default;
  CBaseRefProc(const CBaseRefProc&) = delete;
  CBaseRefProc& operator=(const CBaseRefProc&) = delete;

  int32_t AddRef() { return ++refCount_; }
  // At 0 or below the object deletes itself; returns the new count.
  int32_t Release() {
    int32_t left = --refCount_;
    if (left <= 0) delete this;
    return left;
  }
  int32_t RefCount() const { return refCount_; }

 private:
  int32_t refCount_ = 1;
};

// The first node of the list whose record name equals name without regard
// to case, with one more reference; null when there is none. Takes the
// list's lock while it looks. The whole names are compared: a name that goes
// on after a NUL is not the name before it.
template <class Node, class Lock, class Guard>
Node* FindNodeByName(Lock& lock, const std::vector<Node*>& list, const std::u16string& name) {
  Guard guard(lock);
  for (Node* node : list) {
    const std::u16string& nodeName = node->GetRecord()->name;
    if (nodeName.size() == name.size() && VqWcsICmp(nodeName.c_str(), name.c_str()) == 0) {
      node->AddRef();
      return node;
    }
  }
  return nullptr;
}

// Holds a new node until a list takes it: a node that is not handed over
// (its loader failed, or raised) is destroyed with the holder.
template <class Node>
class NodeHolder {
 public:
  explicit NodeHolder(Node* node) : node_(node) {}
  ~NodeHolder() {
    if (node_) node_->Release();
  }
  NodeHolder(const NodeHolder&) = delete;
  NodeHolder& operator=(const NodeHolder&) = delete;
  Node* operator->() const { return node_; }
  Node* Get() const { return node_; }
  // Gives up the node (and its reference) to the caller.
  Node* Hand() {
    Node* node = node_;
    node_ = nullptr;
    return node;
  }

 private:
  Node* node_;
};

// Appends every node of list to out, each with one more reference that the
// caller owns, under the list's lock.
template <class Guard, class Lock, class Node>
void AppendReferences(Lock& lock, const std::vector<Node*>& list, std::vector<Node*>& out) {
  Guard guard(lock);
  for (Node* node : list) {
    node->AddRef();
    out.push_back(node);
  }
}

// Puts a node that was just made into list under the list's lock: the list
// keeps one reference and the caller gets the other.
template <class Guard, class Lock, class Node>
Node* KeepNewNode(Lock& lock, std::vector<Node*>& list, NodeHolder<Node>& holder) {
  Guard guard(lock);
  Node* node = holder.Hand();
  list.push_back(node);
  node->AddRef();
  return node;
}

// Lists a node the shell has just created: bound, with the fields of its
// reply record read in, all under the list's lock. The list takes one more
// reference; the caller keeps the one the node was made with.
template <class Guard, class Lock, class Node>
Node* KeepShellNode(Lock& lock, std::vector<Node*>& list, Node* node, std::u16string_view record,
                    std::initializer_list<ReplyKey> keys) {
  Guard guard(lock);
  list.push_back(node);
  node->AddRef();
  node->SetBound(true);
  ScanRecord(record, keys);
  return node;
}

}  // namespace CDOEXProc
