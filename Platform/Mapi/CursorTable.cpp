#include "Platform/Mapi/CursorTable.h"

#include <algorithm>

#include "Platform/Mapi/MapiAlloc.h"

namespace vq::mapi {

HRESULT CursorTable::GetLastError(HRESULT, ULONG, LPMAPIERROR* error) {
  if (error != nullptr) *error = nullptr;
  return S_OK;
}

HRESULT CursorTable::SeekRow(BOOKMARK origin, LONG rowCount, LONG* rowsSought) {
  long long total = static_cast<long long>(RowTotal());
  long long base;
  if (origin == BOOKMARK_BEGINNING)
    base = 0;
  else if (origin == BOOKMARK_CURRENT)
    base = static_cast<long long>(cursor_);
  else if (origin == BOOKMARK_END)
    base = total;
  else
    return MAPI_E_INVALID_BOOKMARK;
  long long target = std::clamp(base + rowCount, 0LL, total);
  if (rowsSought != nullptr) *rowsSought = static_cast<LONG>(target - base);
  cursor_ = static_cast<size_t>(target);
  return S_OK;
}

HRESULT CursorTable::QueryPosition(ULONG* row, ULONG* numerator, ULONG* denominator) {
  if (row != nullptr) *row = static_cast<ULONG>(cursor_);
  if (numerator != nullptr) *numerator = static_cast<ULONG>(cursor_);
  if (denominator != nullptr) *denominator = static_cast<ULONG>(RowTotal());
  return S_OK;
}

HRESULT CursorTable::NextRows(size_t wanted, const RowFill& fill, LPSRowSet* rows, size_t* taken) {
  size_t n = std::min(wanted, RowTotal() - cursor_);
  void* block = nullptr;
  HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(CbNewSRowSet(n == 0 ? 1 : n)), &block);
  if (FAILED(hr)) return hr;
  LPSRowSet set = static_cast<LPSRowSet>(block);
  set->cRows = 0;
  for (size_t i = 0; i < n; ++i) {
    SRow& row = set->aRow[i];
    row.ulAdrEntryPad = 0;
    hr = fill(cursor_ + i, row);
    if (FAILED(hr)) {
      FreeProws(set);
      return hr;
    }
    // Raised only after a row is filled, so that FreeProws after a failure touches finished rows
    // only.
    set->cRows = static_cast<ULONG>(i + 1);
  }
  cursor_ += n;
  if (taken != nullptr) *taken = n;
  *rows = set;
  return S_OK;
}

}  // namespace vq::mapi
