// Copies a lab registry value into a caller's buffer the way the registry
// calls do: the size alone when no buffer is given, ERROR_MORE_DATA with the
// size needed when the buffer is short. Texts are UTF-16LE with their
// terminator.
#pragma once

#include "Platform/Admin/AdminWinTypes.h"
#include "Platform/Lab/LabModel.h"

LONG VqCopyRegistryValue(const vq::lab::RegistryValue& value, LPDWORD type, LPBYTE data, LPDWORD cbData);
