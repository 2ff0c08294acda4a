// CHandleTable: the open objects of one kind behind their 32-bit handles.
//
// Handles are given in ascending order and an image holds few of them open
// at once (the path to the node being written and its stream), so the table
// is a vector kept in handle order: a new handle goes to the end, a look-up
// is a binary search, and the usual close of the newest handle takes the
// last entry. No entry costs a heap block of its own.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include "Platform/Win32/WinTypes.h"

template <typename T>
class CHandleTable {
 public:
  // Puts `value` under `handle`, in place of any value it had. Throws
  // std::bad_alloc when the table cannot grow.
  void Put(DWORD handle, const T& value) {
    auto at = LowerBound(handle);
    if (at != m_entries.end() && at->first == handle) {
      at->second = value;
      return;
    }
    m_entries.emplace(at, handle, value);
  }
  // The value of `handle`, or a default value when it has none.
  T Find(DWORD handle) const {
    auto at = LowerBound(handle);
    return at != m_entries.end() && at->first == handle ? at->second : T();
  }
  // Moves the value of `handle` out of the table; false when it has none.
  bool Take(DWORD handle, T* value) {
    auto at = LowerBound(handle);
    if (at == m_entries.end() || at->first != handle) return false;
    *value = std::move(at->second);
    m_entries.erase(at);
    return true;
  }
  bool Empty() const { return m_entries.empty(); }
  void Clear() { m_entries.clear(); }

 private:
  using Entry = std::pair<DWORD, T>;
  typename std::vector<Entry>::iterator LowerBound(DWORD handle) {
    // The newest handle is the common case: look at the end first.
    if (!m_entries.empty() && m_entries.back().first < handle) return m_entries.end();
    return std::lower_bound(m_entries.begin(), m_entries.end(), handle,
                            [](const Entry& e, DWORD h) { return e.first < h; });
  }
  typename std::vector<Entry>::const_iterator LowerBound(DWORD handle) const {
    return const_cast<CHandleTable*>(this)->LowerBound(handle);
  }

  std::vector<Entry> m_entries;
};
