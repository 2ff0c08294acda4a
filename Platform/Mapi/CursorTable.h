// What the in-memory tables share: a cursor over a count of rows that seeks,
// reports its place, and hands out the next batch of rows.
#pragma once

#include <functional>

#include "Platform/Com/ComObject.h"
#include "Platform/Mapi/MapiInterfaces.h"

namespace vq::mapi {

class CursorTable : public vq::com::ComObject<IMAPITable> {
 public:
  HRESULT GetLastError(HRESULT result, ULONG flags, LPMAPIERROR* error) override;
  HRESULT SeekRow(BOOKMARK origin, LONG rowCount, LONG* rowsSought) override;
  HRESULT QueryPosition(ULONG* row, ULONG* numerator, ULONG* denominator) override;

 protected:
  // The rows the cursor moves over.
  virtual size_t RowTotal() const = 0;

  // Fills a row set with up to wanted rows from the cursor on, each by
  // fill(index of the row, row), and moves the cursor past them. On a failed
  // row nothing is handed out and the cursor stays.
  using RowFill = std::function<HRESULT(size_t index, SRow& row)>;
  HRESULT NextRows(size_t wanted, const RowFill& fill, LPSRowSet* rows, size_t* taken = nullptr);

  size_t cursor_ = 0;
};

}  // namespace vq::mapi
