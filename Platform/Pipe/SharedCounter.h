// A number kept in a file that several processes count up together: each
// call takes the file's lock, reads the number, writes it plus one and
// returns the new value. Used by the tool process to number requests across
// the tools one test starts.
#pragma once

#include <cstdint>
#include <string>

// The next number of the counter in `path` (1 for a new file), or 0 when the
// file cannot be opened, locked or written.
uint32_t VqNextSharedCount(const std::string& path);
