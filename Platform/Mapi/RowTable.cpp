#include "Platform/Mapi/RowTable.h"

#include "Platform/Mapi/MapiAlloc.h"
#include "Platform/Mapi/PropValueCopy.h"

namespace vq::mapi {

HRESULT RowTable::GetLastError(HRESULT, ULONG, LPMAPIERROR* error) {
  if (error != nullptr) *error = nullptr;
  return S_OK;
}

HRESULT RowTable::SetColumns(LPSPropTagArray columns, ULONG) {
  if (columns == nullptr) return MAPI_E_INVALID_PARAMETER;
  columns_.assign(columns->aulPropTag, columns->aulPropTag + columns->cValues);
  columnsSet_ = true;
  return S_OK;
}

HRESULT RowTable::QueryColumns(ULONG, LPSPropTagArray* columns) {
  if (columns == nullptr) return MAPI_E_INVALID_PARAMETER;
  std::vector<ULONG> list = columns_;
  if (!columnsSet_ && !rows_.empty()) list = rows_.front().Tags();
  return NewTagArray(static_cast<ULONG>(list.size()), list.data(), columns);
}

HRESULT RowTable::GetRowCount(ULONG, ULONG* count) {
  if (count == nullptr) return MAPI_E_INVALID_PARAMETER;
  *count = static_cast<ULONG>(rows_.size());
  return S_OK;
}

HRESULT RowTable::SeekRow(BOOKMARK origin, LONG rowCount, LONG* rowsSought) {
  long long base;
  if (origin == BOOKMARK_BEGINNING) base = 0;
  else if (origin == BOOKMARK_CURRENT) base = static_cast<long long>(cursor_);
  else if (origin == BOOKMARK_END) base = static_cast<long long>(rows_.size());
  else return MAPI_E_INVALID_BOOKMARK;
  long long target = base + rowCount;
  if (target < 0) target = 0;
  if (target > static_cast<long long>(rows_.size())) target = static_cast<long long>(rows_.size());
  if (rowsSought != nullptr) *rowsSought = static_cast<LONG>(target - base);
  cursor_ = static_cast<size_t>(target);
  return S_OK;
}

HRESULT RowTable::QueryPosition(ULONG* row, ULONG* numerator, ULONG* denominator) {
  if (row != nullptr) *row = static_cast<ULONG>(cursor_);
  if (numerator != nullptr) *numerator = static_cast<ULONG>(cursor_);
  if (denominator != nullptr) *denominator = static_cast<ULONG>(rows_.size());
  return S_OK;
}

HRESULT RowTable::QueryRows(LONG rowCount, ULONG, LPSRowSet* rows) {
  if (rows == nullptr || rowCount < 0) return MAPI_E_INVALID_PARAMETER;
  *rows = nullptr;
  size_t left = rows_.size() - cursor_;
  size_t n = static_cast<size_t>(rowCount) < left ? static_cast<size_t>(rowCount) : left;
  void* block = nullptr;
  HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(CbNewSRowSet(n == 0 ? 1 : n)), &block);
  if (FAILED(hr)) return hr;
  LPSRowSet set = static_cast<LPSRowSet>(block);
  set->cRows = 0;
  for (size_t i = 0; i < n; ++i) {
    const PropertyBag& source = rows_[cursor_ + i];
    SRow& row = set->aRow[i];
    row.ulAdrEntryPad = 0;
    LPSPropValue values = nullptr;
    ULONG count = 0;
    std::vector<ULONG> wanted = columnsSet_ ? columns_ : source.Tags();
    LPSPropTagArray tags = nullptr;
    hr = NewTagArray(static_cast<ULONG>(wanted.size()), wanted.data(), &tags);
    if (SUCCEEDED(hr)) hr = source.GetProps(tags, &count, &values);
    MAPIFreeBuffer(tags);
    if (FAILED(hr)) {
      FreeProws(set);
      return hr;
    }
    row.cValues = count;
    row.lpProps = values;
    set->cRows = static_cast<ULONG>(i + 1);
  }
  cursor_ += n;
  *rows = set;
  return S_OK;
}

}  // namespace vq::mapi
