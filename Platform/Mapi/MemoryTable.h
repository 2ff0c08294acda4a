// A table of the mail-store stand-in: rows held in memory, with columns,
// one sort key, a property restriction and a cursor read in batches.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Platform/Mapi/CursorTable.h"
#include "Platform/Mapi/LabInterfaces.h"
#include "Platform/Mapi/MapiSession.h"
#include "Platform/Mapi/PropertyBag.h"

namespace vq::mapi {

// A row's values of the columns in one block with their data, each value
// found by find(tag) (null: none); a text column finds the text of the
// other width, converted, as the store's tables do.
using ValueFinder = std::function<const SPropValue*(ULONG tag)>;
HRESULT ColumnValues(const std::vector<ULONG>& columns, const ValueFinder& find, ULONG* count, LPSPropValue* values);

class MemoryTable : public CursorTable {
 public:
  // name: the table's name in the call log ("contents", "hierarchy", ...).
  MemoryTable(std::string name, std::vector<PropertyBag> rows, std::vector<ULONG> columns);
  // Makes row index's values: with ids (ascending property ids), at least
  // the properties of those ids, with the values and types of the whole row.
  using RowMaker = std::function<PropertyBag(size_t index, const std::vector<ULONG>* ids)>;
  // A table whose rows are made when they are read, with just the columns
  // asked for; a restriction or a sort reads its keys from rows made with
  // just them.
  MemoryTable(std::string name, size_t rowCount, RowMaker maker, std::vector<ULONG> columns);
  // Makes row index's values of the columns in one block, as RowMaker's
  // row would answer them; S_FALSE when the row is to be made by the
  // RowMaker.
  using ColumnMaker =
      std::function<HRESULT(size_t index, const std::vector<ULONG>& columns, ULONG* count, LPSPropValue* values)>;
  MemoryTable(std::string name, size_t rowCount, RowMaker maker, ColumnMaker columnMaker, std::vector<ULONG> columns);

  HRESULT SetColumns(LPSPropTagArray columns, ULONG flags) override;
  HRESULT QueryColumns(ULONG flags, LPSPropTagArray* columns) override;
  HRESULT GetRowCount(ULONG flags, ULONG* count) override;
  HRESULT QueryRows(LONG rowCount, ULONG flags, LPSRowSet* rows) override;
  HRESULT Restrict(LPSRestriction restriction, ULONG flags) override;
  HRESULT SortTable(LPSSortOrderSet sortOrder, ULONG flags) override;

 protected:
  void* FindInterface(REFIID iid) override { return AnswerOf<IMAPITable>(this, iid, {&IID_IMAPITable}); }
  size_t RowTotal() const override { return view_.size(); }
  // The rows in the order they are handed out, as indexes of the rows made.
  const std::vector<size_t>& View() const { return view_; }

 private:
  HRESULT RowValues(const PropertyBag& row, ULONG* count, LPSPropValue* values) const;
  // Row index's values of the columns, made for them when the rows are not whole.
  HRESULT RowOfColumns(size_t index, ULONG* count, LPSPropValue* values) const;
  // With a maker, every row made with just the tags' properties, for a
  // restriction or a sort; else none.
  std::vector<PropertyBag> RowsOf(const std::vector<ULONG>& tags) const;
  // columnIds_ from columns_.
  void SetColumnIds();

  std::string name_;
  RowMaker maker_;                // null when all_ holds the rows
  ColumnMaker columnMaker_;       // may be null
  std::vector<ULONG> columnIds_;  // the columns' property ids, ascending
  std::vector<PropertyBag> all_;  // as made, without a maker
  size_t rowCount_ = 0;
  std::vector<size_t> view_;  // indexes into all_ after restriction and sort
  std::vector<ULONG> columns_;
};

}  // namespace vq::mapi
