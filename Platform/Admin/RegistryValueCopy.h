// Copies a lab registry value into a caller's buffer the way the registry
// calls do: the size alone when no buffer is given, ERROR_MORE_DATA with the
// size needed when the buffer is short. Texts are UTF-16LE with their
// terminator.
#pragma once

#include <vector>

#include "Platform/Admin/AdminWinTypes.h"
#include "Platform/Lab/LabModel.h"

LONG VqCopyRegistryValue(const vq::lab::RegistryValue& value, LPDWORD type, LPBYTE data, LPDWORD cbData);
// The value of the given name (without regard to case; null: the unnamed
// value) among a key's values, copied as above; ERROR_FILE_NOT_FOUND when the
// key has none of that name.
LONG VqQueryRegistryValue(const std::vector<vq::lab::RegistryValue>& values, LPCWSTR valueName, LPDWORD type,
                          LPBYTE data, LPDWORD cbData);
