// A table over a fixed list of rows, as recipient, attachment, contents and
// hierarchy tables hand them out.
#pragma once

#include "Platform/Com/ComObject.h"
#include "Platform/Mapi/MapiInterfaces.h"
#include "Platform/Mapi/PropertyBag.h"

#include <vector>

namespace vq::mapi {

class RowTable final : public vq::com::ComObject<IMAPITable> {
 public:
  explicit RowTable(std::vector<PropertyBag> rows) : rows_(std::move(rows)) {}

  HRESULT GetLastError(HRESULT result, ULONG flags, LPMAPIERROR* error) override;
  // Without columns set, each row comes with all its own values.
  HRESULT SetColumns(LPSPropTagArray columns, ULONG flags) override;
  HRESULT QueryColumns(ULONG flags, LPSPropTagArray* columns) override;
  HRESULT GetRowCount(ULONG flags, ULONG* count) override;
  HRESULT SeekRow(BOOKMARK origin, LONG rowCount, LONG* rowsSought) override;
  HRESULT QueryPosition(ULONG* row, ULONG* numerator, ULONG* denominator) override;
  HRESULT QueryRows(LONG rowCount, ULONG flags, LPSRowSet* rows) override;

 protected:
  void* FindInterface(REFIID iid) override { return (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMAPITable)) ? static_cast<IUnknown*>(this) : nullptr; }

 private:
  std::vector<PropertyBag> rows_;
  std::vector<ULONG> columns_;
  bool columnsSet_ = false;
  size_t cursor_ = 0;
};

}  // namespace vq::mapi
