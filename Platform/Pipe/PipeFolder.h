// The folder that holds the local pipes and named events of this user.
//
// Local objects ("\\.\PIPE\<name>", "Global\<name>") are files of one folder:
// the folder named by VQ_PIPE_DIR, else a folder of the process's own. That
// one lies where only the user can create anything: <runtime>/vq-pipe/<pid>
// in the user's runtime folder (XDG_RUNTIME_DIR, when it is a folder of the
// user closed to others; the folders of ended processes are removed when a new
// one is made), else a folder of a name nobody can guess made in the shared
// temporary folder, /tmp/vq-pipe-<uid>-XXXXXX. Nobody else can make a folder
// of that name first and so keep the pipes from being created. Processes
// started through this layer are given the folder of the process that started
// them, so a program and the tools it starts meet there and two programs never
// do. Folders are created with mode 0700 when missing and are refused
// (ERROR_ACCESS_DENIED, with a line on the standard error naming the folder)
// unless they are real folders of the calling user that nobody else may
// enter, so that only processes of the same user reach the pipes and events.
// The process's own folder, with what is left in it, is removed when the
// process stops using it (RemoveOwnPipeFolder) and at the latest at exit.
#pragma once

#include <string>

#include "Platform/Win32/WinTypes.h"

namespace vqpipe {

// The checked folder, or an error number (0 on success).
DWORD PipeFolder(std::string* folder);

// Removes the folder this process made for itself, with every pipe and event
// file still in it; the next PipeFolder makes a new one. A folder named by
// VQ_PIPE_DIR belongs to whoever named it and is left alone.
void RemoveOwnPipeFolder();

// The file of a local object: the text after the last backslash of the name,
// with characters other than letters, digits, '_', '-' and '.' replaced by '_',
// inside the pipe folder with a prefix per kind ("pipe.", "event."). Fails
// with ERROR_INVALID_NAME on an empty name and ERROR_FILENAME_EXCED_RANGE when
// the path would not fit a socket address.
DWORD LocalObjectPath(const char* kindPrefix, const std::u16string& name, std::string* path);

}  // namespace vqpipe
