#include "Platform/Mapi/MemoryTable.h"

#include <algorithm>

#include "Platform/Mapi/MapiAlloc.h"
#include "Platform/Mapi/MapiCallLog.h"
#include "Platform/Mapi/PropValueCopy.h"
#include "Platform/Win32/WideFormat.h"
#include "Platform/Win32/WideText.h"

namespace vq::mapi {

namespace {

// Orders two values of one tag: < 0, 0, > 0. A missing value sorts first.
int Compare(const SPropValue* a, const SPropValue* b) {
  if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
  switch (PROP_TYPE(a->ulPropTag)) {
    case PT_UNICODE: {
      std::u16string_view x = VqWideView(a->Value.lpszW), y = VqWideView(b->Value.lpszW);
      return x.compare(y);
    }
    case PT_STRING8:
      return std::string_view(a->Value.lpszA ? a->Value.lpszA : "").compare(b->Value.lpszA ? b->Value.lpszA : "");
    case PT_BINARY: {
      std::string_view x(reinterpret_cast<const char*>(a->Value.bin.lpb), a->Value.bin.lpb ? a->Value.bin.cb : 0);
      std::string_view y(reinterpret_cast<const char*>(b->Value.bin.lpb), b->Value.bin.lpb ? b->Value.bin.cb : 0);
      return x.compare(y);
    }
    case PT_SYSTIME: {
      uint64_t x = (static_cast<uint64_t>(a->Value.ft.dwHighDateTime) << 32) | a->Value.ft.dwLowDateTime;
      uint64_t y = (static_cast<uint64_t>(b->Value.ft.dwHighDateTime) << 32) | b->Value.ft.dwLowDateTime;
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    case PT_I8: return a->Value.li < b->Value.li ? -1 : (a->Value.li > b->Value.li ? 1 : 0);
    case PT_BOOLEAN: return (a->Value.b != 0) - (b->Value.b != 0);
    default: return a->Value.l < b->Value.l ? -1 : (a->Value.l > b->Value.l ? 1 : 0);
  }
}

// The tags' property ids, ascending, each once: what a row maker is given.
void SortIds(const std::vector<ULONG>& tags, std::vector<ULONG>* ids) {
  ids->clear();
  ids->reserve(tags.size());
  for (ULONG tag : tags) ids->push_back(PROP_ID(tag));
  std::sort(ids->begin(), ids->end());
  ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
}

}  // namespace

HRESULT ColumnValues(const std::vector<ULONG>& columns, const ValueFinder& find, ULONG* count, LPSPropValue* values) {
  const size_t n = columns.size();
  constexpr size_t kOnStack = 16;
  const SPropValue* onStack[kOnStack];
  std::vector<const SPropValue*> onHeap;
  const SPropValue** found = onStack;
  if (n > kOnStack) {
    onHeap.resize(n);
    found = onHeap.data();
  }
  // The converted texts, made only when a column needs one; room for every
  // column first, so that none moves once pointed to.
  std::vector<SPropValue> converted;
  std::vector<std::string> narrow;
  std::vector<std::u16string> wide;
  for (size_t i = 0; i < n; ++i) {
    const ULONG tag = columns[i];
    found[i] = find(tag);
    if (!found[i] && (PROP_TYPE(tag) == PT_STRING8 || PROP_TYPE(tag) == PT_UNICODE)) {
      const SPropValue* other = find(CHANGE_PROP_TYPE(tag, PROP_TYPE(tag) == PT_STRING8 ? PT_UNICODE : PT_STRING8));
      if (other) {
        if (converted.empty()) {
          converted.reserve(n);
          narrow.reserve(n);
          wide.reserve(n);
        }
        SPropValue& made = converted.emplace_back();
        made.ulPropTag = tag;
        if (PROP_TYPE(tag) == PT_STRING8) {
          narrow.push_back(VqWideToAnsi(VqWideView(other->Value.lpszW)));
          made.Value.lpszA = narrow.back().data();
        } else {
          wide.push_back(VqAnsiToWide(other->Value.lpszA ? other->Value.lpszA : ""));
          made.Value.lpszW = wide.back().data();
        }
        found[i] = &made;
      }
    }
  }
  bool missing = false;
  HRESULT hr = CopyFoundValues(static_cast<ULONG>(n), found, columns.data(), values, &missing);
  if (FAILED(hr)) return hr;
  *count = static_cast<ULONG>(n);
  return S_OK;
}

HRESULT MemoryTable::RowValues(const PropertyBag& row, ULONG* count, LPSPropValue* values) const {
  return ColumnValues(
      columns_, [&row](ULONG tag) { return row.Find(tag); }, count, values);
}

MemoryTable::MemoryTable(std::string name, std::vector<PropertyBag> rows, std::vector<ULONG> columns)
    : name_(std::move(name)), all_(std::move(rows)), rowCount_(all_.size()), columns_(std::move(columns)) {
  for (size_t i = 0; i < rowCount_; ++i) view_.push_back(i);
}

MemoryTable::MemoryTable(std::string name, size_t rowCount, RowMaker maker, std::vector<ULONG> columns)
    : MemoryTable(std::move(name), rowCount, std::move(maker), nullptr, std::move(columns)) {}

MemoryTable::MemoryTable(std::string name, size_t rowCount, RowMaker maker, ColumnMaker columnMaker,
                         std::vector<ULONG> columns)
    : name_(std::move(name)),
      maker_(std::move(maker)),
      columnMaker_(std::move(columnMaker)),
      rowCount_(rowCount),
      columns_(std::move(columns)) {
  view_.reserve(rowCount);
  for (size_t i = 0; i < rowCount; ++i) view_.push_back(i);
  SetColumnIds();
}

void MemoryTable::SetColumnIds() { SortIds(columns_, &columnIds_); }

std::vector<PropertyBag> MemoryTable::RowsOf(const std::vector<ULONG>& tags) const {
  std::vector<PropertyBag> rows;
  if (!maker_) return rows;
  std::vector<ULONG> ids;
  SortIds(tags, &ids);
  rows.reserve(rowCount_);
  for (size_t i = 0; i < rowCount_; ++i) rows.push_back(maker_(i, &ids));
  return rows;
}

HRESULT MemoryTable::RowOfColumns(size_t index, ULONG* count, LPSPropValue* values) const {
  if (!maker_) return RowValues(all_[index], count, values);
  if (columnMaker_) {
    const HRESULT hr = columnMaker_(index, columns_, count, values);
    if (hr != S_FALSE) return hr;
  }
  return RowValues(maker_(index, &columnIds_), count, values);
}

HRESULT MemoryTable::SetColumns(LPSPropTagArray columns, ULONG) {
  HRESULT hr = S_OK;
  if (ShouldFail("IMAPITable::SetColumns", &hr)) return hr;
  if (!columns) return MAPI_E_INVALID_PARAMETER;
  columns_.assign(columns->aulPropTag, columns->aulPropTag + columns->cValues);
  if (maker_) SetColumnIds();
  return S_OK;
}

HRESULT MemoryTable::QueryColumns(ULONG, LPSPropTagArray* columns) {
  if (!columns) return MAPI_E_INVALID_PARAMETER;
  return NewTagArray(static_cast<ULONG>(columns_.size()), columns_.data(), columns);
}

// Counts the rows left by the restriction, wherever the cursor stands.
HRESULT MemoryTable::GetRowCount(ULONG, ULONG* count) {
  HRESULT hr = S_OK;
  if (ShouldFail("IMAPITable::GetRowCount", &hr)) return hr;
  if (!count) return MAPI_E_INVALID_PARAMETER;
  *count = static_cast<ULONG>(view_.size());
  return S_OK;
}

HRESULT MemoryTable::QueryRows(LONG rowCount, ULONG, LPSRowSet* rows) {
  if (!rows) return MAPI_E_INVALID_PARAMETER;
  *rows = nullptr;
  HRESULT hr = S_OK;
  if (CallsMayFail() &&
      (ShouldFail("IMAPITable::QueryRows", &hr) || ShouldFail("IMAPITable::QueryRows:" + name_, &hr))) {
    LogCallFormat("IMAPITable::QueryRows table=%s rows=%d failed=0x%X", name_.c_str(), rowCount,
                  static_cast<unsigned>(hr));
    return hr;
  }
  if (rowCount < 0) return MAPI_E_INVALID_PARAMETER;
  size_t n = 0;
  hr = NextRows(
      static_cast<size_t>(rowCount),
      [this](size_t index, SRow& row) { return RowOfColumns(view_[index], &row.cValues, &row.lpProps); }, rows, &n);
  if (FAILED(hr)) return hr;
  LogCallFormat("IMAPITable::QueryRows table=%s rows=%d got=%u", name_.c_str(), rowCount, static_cast<unsigned>(n));
  return S_OK;
}

HRESULT MemoryTable::Restrict(LPSRestriction restriction, ULONG) {
  HRESULT hr = S_OK;
  if (ShouldFail("IMAPITable::Restrict", &hr)) return hr;
  view_.clear();
  cursor_ = 0;
  if (!restriction) {
    for (size_t i = 0; i < rowCount_; ++i) view_.push_back(i);
    return S_OK;
  }
  if (restriction->rt != RES_PROPERTY || !restriction->res.resProperty.lpProp) return MAPI_E_TOO_COMPLEX;
  const SPropertyRestriction& r = restriction->res.resProperty;
  const std::vector<PropertyBag> made = RowsOf({r.ulPropTag});
  const std::vector<PropertyBag>& rows = maker_ ? made : all_;
  for (size_t i = 0; i < rows.size(); ++i) {
    const SPropValue* have = rows[i].Find(r.ulPropTag);
    if (!have || PROP_TYPE(have->ulPropTag) != PROP_TYPE(r.lpProp->ulPropTag)) continue;
    int c = Compare(have, r.lpProp);
    bool keep = r.relop == RELOP_EQ   ? c == 0
                : r.relop == RELOP_NE ? c != 0
                : r.relop == RELOP_LT ? c < 0
                : r.relop == RELOP_LE ? c <= 0
                : r.relop == RELOP_GT ? c > 0
                                      : c >= 0;
    if (keep) view_.push_back(i);
  }
  return S_OK;
}

HRESULT MemoryTable::SortTable(LPSSortOrderSet sortOrder, ULONG) {
  HRESULT hr = S_OK;
  if (ShouldFail("IMAPITable::SortTable", &hr)) return hr;
  if (!sortOrder) return MAPI_E_INVALID_PARAMETER;
  std::vector<SSortOrder> order(sortOrder->aSort, sortOrder->aSort + sortOrder->cSorts);
  // Fewer than two rows stay as they are: their keys are not made.
  std::vector<PropertyBag> made;
  if (view_.size() > 1) {
    std::vector<ULONG> keys;
    for (const SSortOrder& key : order) keys.push_back(key.ulPropTag);
    made = RowsOf(keys);
  }
  const std::vector<PropertyBag>& rows = maker_ ? made : all_;
  if (order.size() == 1) {
    // The common sort, logged without a maker of its own.
    LogCallFormat("IMAPITable::SortTable table=%s key=0x%08X%s", name_.c_str(), order[0].ulPropTag,
                  order[0].ulOrder == TABLE_SORT_DESCEND ? ":descending" : ":ascending");
  } else {
    LogCallMadeLater([name = name_, order] {
      std::string line = "IMAPITable::SortTable table=" + name;
      for (const SSortOrder& key : order)
        line += VqFormatNarrowString(" key=0x%08X%s", key.ulPropTag,
                                     key.ulOrder == TABLE_SORT_DESCEND ? ":descending" : ":ascending");
      return line;
    });
  }
  std::stable_sort(view_.begin(), view_.end(), [&](size_t a, size_t b) {
    for (const SSortOrder& key : order) {
      int c = Compare(rows[a].Find(key.ulPropTag), rows[b].Find(key.ulPropTag));
      if (c != 0) return key.ulOrder == TABLE_SORT_DESCEND ? c > 0 : c < 0;
    }
    return false;
  });
  cursor_ = 0;
  return S_OK;
}

}  // namespace vq::mapi
