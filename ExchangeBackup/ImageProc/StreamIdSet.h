// CStreamIdSet: the stream ids a node has opened for writing in a backup.
//
// A node has a few streams: the first ids are kept in place, in the node,
// and only a node of many streams takes a heap block for the rest.
#pragma once

#include <algorithm>
#include <vector>

#include "Platform/Win32/WinTypes.h"

class CStreamIdSet {
 public:
  // Adds `id`; false when it is present already. Throws std::bad_alloc when
  // the set cannot grow.
  bool Insert(DWORD id) {
    if (std::find(m_few, m_few + m_fewCount, id) != m_few + m_fewCount) return false;
    if (m_fewCount < kFew) {
      m_few[m_fewCount++] = id;
      return true;
    }
    auto at = std::lower_bound(m_more.begin(), m_more.end(), id);
    if (at != m_more.end() && *at == id) return false;
    m_more.insert(at, id);
    return true;
  }

 private:
  static constexpr unsigned kFew = 4;
  DWORD m_few[kFew] = {};
  unsigned m_fewCount = 0;
  std::vector<DWORD> m_more;  // ascending
};
