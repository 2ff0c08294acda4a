// A text picture of a loaded server tree: every object's fields and the
// exact units of every record it stores, for comparison with golden files.
#pragma once

#include <string>

#include "ExchangeBackup/ExchangeAdmin/CCDOExManager.h"

// The units of a saved record: printable ASCII as it is, U+0000 as '|',
// '|' and '\' escaped, anything else as \uXXXX.
std::string RecordUnits(const WCHAR* units, size_t count);

std::string DumpTree(CDOEXProc::CCDOExManager& manager);

// Compares text with the golden file tests/exchangeadmin/golden/<name>; with
// VQ_UPDATE_GOLDEN=1 the file is written instead. Returns an empty text when
// equal, else a description of the first difference.
std::string CompareWithGolden(const std::string& name, const std::string& text);
