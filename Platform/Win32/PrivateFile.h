// Files and folders made for their owner only. Images, logs and the lab's
// state hold mail, the names of mailboxes or secrets: no other local user may
// read them, whatever the process's umask lets through.
#pragma once

#include <cstdio>
#include <string>

#include <sys/types.h>

constexpr mode_t kVqPrivateFileMode = 0600;
constexpr mode_t kVqPrivateFolderMode = 0700;

// fopen with the given mode ("ab", "wb", ...); a file it creates gets mode
// 0600. Null with errno set when the file cannot be opened.
std::FILE* VqOpenPrivateFile(const std::string& path, const char* mode);
