// A table of the mail-store stand-in: rows held in memory, with columns,
// one sort key, a property restriction and a cursor read in batches.
#pragma once

#include <string>
#include <vector>

#include "Platform/Mapi/CursorTable.h"
#include "Platform/Mapi/LabInterfaces.h"
#include "Platform/Mapi/MapiSession.h"
#include "Platform/Mapi/PropertyBag.h"

namespace vq::mapi {

class MemoryTable : public CursorTable {
 public:
  // name: the table's name in the call log ("contents", "hierarchy", ...).
  MemoryTable(std::string name, std::vector<PropertyBag> rows, std::vector<ULONG> columns);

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

  std::string name_;
  std::vector<PropertyBag> all_;  // as made
  std::vector<size_t> view_;      // indexes into all_ after restriction and sort
  std::vector<ULONG> columns_;
};

}  // namespace vq::mapi
