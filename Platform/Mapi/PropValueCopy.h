// Deep copies of property values into the allocator's block chains.
#pragma once

#include "Platform/Mapi/MapiTypes.h"

#include <cstddef>
#include <cstdint>

namespace vq::mapi {

// Copies src into *dst; strings, binaries, GUIDs and arrays are allocated
// with MAPIAllocateMore on parent. An unknown type gives MAPI_E_INVALID_TYPE.
HRESULT CopyPropValue(SPropValue* dst, const SPropValue& src, void* parent);

// A new block holding copies of count values (one MAPIFreeBuffer frees it);
// their strings, binaries and arrays sit in the same block.
HRESULT CopyPropValues(ULONG count, const SPropValue* src, LPSPropValue* dst);

// The bytes a value's strings, binaries and arrays take in a block that
// holds them beside the values (see AllocateValueBlock).
size_t PropValueDataSize(const SPropValue& value);
// One block for count values and dataBytes of their data (the sum of
// PropValueDataSize): *values is its start, [*data, *end) the data part.
// Its bytes are not cleared: every value is to be written (the one slot of
// a block of no values is cleared).
HRESULT AllocateValueBlock(ULONG count, size_t dataBytes, LPSPropValue* values, uint8_t** data, uint8_t** end);
// A value the answer has not: PT_ERROR with MAPI_E_NOT_FOUND under tag.
void SetNotFound(SPropValue* value, ULONG tag);
// Copies src into *dst with its data placed at *at, which moves on; fails
// with MAPI_E_NOT_ENOUGH_MEMORY rather than pass end.
HRESULT CopyPropValueInto(SPropValue* dst, const SPropValue& src, uint8_t** at, uint8_t* end);

// A new block of count values with their data: a copy of found[i], or
// where that is null, PT_ERROR with MAPI_E_NOT_FOUND under tags[i]; *missing
// tells whether any was (tags may be null when none is).
HRESULT CopyFoundValues(ULONG count, const SPropValue* const* found, const ULONG* tags, LPSPropValue* values,
                        bool* missing);

// A new tag array of count tags.
HRESULT NewTagArray(ULONG count, const ULONG* tags, LPSPropTagArray* out);

// Length in code units of a NUL-terminated UTF-16 string.
size_t WideLength(const WCHAR* text);

// True when two values have the same tag and the same contents.
bool SamePropValue(const SPropValue& a, const SPropValue& b);

}  // namespace vq::mapi
