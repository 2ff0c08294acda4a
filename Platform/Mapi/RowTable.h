// A table over a fixed list of rows, as recipient, attachment, contents and
// hierarchy tables hand them out.
#pragma once

#include "Platform/Mapi/CursorTable.h"
#include "Platform/Mapi/PropertyBag.h"

#include <vector>

namespace vq::mapi {

class RowTable final : public CursorTable {
 public:
  explicit RowTable(std::vector<PropertyBag> rows) : rows_(std::move(rows)) {}

  // Without columns set, each row comes with all its own values.
  HRESULT SetColumns(LPSPropTagArray columns, ULONG flags) override;
  HRESULT QueryColumns(ULONG flags, LPSPropTagArray* columns) override;
  HRESULT GetRowCount(ULONG flags, ULONG* count) override;
  HRESULT QueryRows(LONG rowCount, ULONG flags, LPSRowSet* rows) override;

 protected:
  void* FindInterface(REFIID iid) override {
    return (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMAPITable)) ? static_cast<IUnknown*>(this) : nullptr;
  }
  size_t RowTotal() const override { return rows_.size(); }

 private:
  std::vector<PropertyBag> rows_;
  std::vector<ULONG> columns_;
  bool columnsSet_ = false;
};

}  // namespace vq::mapi
