// Deep copies of property values into the allocator's block chains.
#pragma once

#include "Platform/Mapi/MapiTypes.h"

#include <cstddef>

namespace vq::mapi {

// Copies src into *dst; strings, binaries, GUIDs and arrays are allocated
// with MAPIAllocateMore on parent. An unknown type gives MAPI_E_INVALID_TYPE.
HRESULT CopyPropValue(SPropValue* dst, const SPropValue& src, void* parent);

// A new block holding copies of count values (one MAPIFreeBuffer frees it).
HRESULT CopyPropValues(ULONG count, const SPropValue* src, LPSPropValue* dst);

// A new tag array of count tags.
HRESULT NewTagArray(ULONG count, const ULONG* tags, LPSPropTagArray* out);

// Length in code units of a NUL-terminated UTF-16 string.
size_t WideLength(const WCHAR* text);

// True when two values have the same tag and the same contents.
bool SamePropValue(const SPropValue& a, const SPropValue& b);

}  // namespace vq::mapi
