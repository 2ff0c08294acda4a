#include "Platform/Mapi/RowTable.h"

#include "Platform/Mapi/MapiAlloc.h"
#include "Platform/Mapi/PropValueCopy.h"

namespace vq::mapi {

HRESULT RowTable::SetColumns(LPSPropTagArray columns, ULONG) {
  if (columns == nullptr) return MAPI_E_INVALID_PARAMETER;
  columns_.assign(columns->aulPropTag, columns->aulPropTag + columns->cValues);
  // Kept apart from columns_ so that an empty column set differs from none set.
  columnsSet_ = true;
  return S_OK;
}

HRESULT RowTable::QueryColumns(ULONG, LPSPropTagArray* columns) {
  if (columns == nullptr) return MAPI_E_INVALID_PARAMETER;
  std::vector<ULONG> list = columns_;
  // Without a column set, the first row stands for the table, though other rows may hold other
  // tags.
  if (!columnsSet_ && !rows_.empty()) list = rows_.front().Tags();
  return NewTagArray(static_cast<ULONG>(list.size()), list.data(), columns);
}

HRESULT RowTable::GetRowCount(ULONG, ULONG* count) {
  if (count == nullptr) return MAPI_E_INVALID_PARAMETER;
  *count = static_cast<ULONG>(rows_.size());
  return S_OK;
}

HRESULT RowTable::QueryRows(LONG rowCount, ULONG, LPSRowSet* rows) {
  if (rows == nullptr || rowCount < 0) return MAPI_E_INVALID_PARAMETER;
  *rows = nullptr;
  return NextRows(
      static_cast<size_t>(rowCount),
      [this](size_t index, SRow& row) {
        const PropertyBag& source = rows_[index];
        std::vector<ULONG> wanted = columnsSet_ ? columns_ : source.Tags();
        LPSPropTagArray tags = nullptr;
        HRESULT hr = NewTagArray(static_cast<ULONG>(wanted.size()), wanted.data(), &tags);
        LPSPropValue values = nullptr;
        ULONG count = 0;
        if (SUCCEEDED(hr)) hr = source.GetProps(tags, &count, &values);
        MAPIFreeBuffer(tags);
        if (FAILED(hr)) return hr;
        row.cValues = count;
        row.lpProps = values;
        return S_OK;
      },
      rows);
}

}  // namespace vq::mapi
