// The folder that holds the local pipes and named events of this user.
//
// Local objects ("\\.\PIPE\<name>", "Global\<name>") are files of one folder:
// the folder named by VQ_PIPE_DIR, else /tmp/vq-pipe-<uid>. The folder is
// created with mode 0700 when missing and is refused (ERROR_ACCESS_DENIED)
// unless it is a real folder of the calling user that nobody else may enter,
// so that only processes of the same user reach its pipes and events.
#pragma once

#include <string>

#include "Platform/Win32/WinTypes.h"

namespace vqpipe {

// The checked folder, or an error number (0 on success).
DWORD PipeFolder(std::string* folder);

// The file of a local object: the text after the last backslash of the name,
// with characters other than letters, digits, '_', '-' and '.' replaced by '_',
// inside the pipe folder with a prefix per kind ("pipe.", "event."). Fails
// with ERROR_INVALID_NAME on an empty name and ERROR_FILENAME_EXCED_RANGE when
// the path would not fit a socket address.
DWORD LocalObjectPath(const char* kindPrefix, const std::u16string& name, std::string* path);

}  // namespace vqpipe
