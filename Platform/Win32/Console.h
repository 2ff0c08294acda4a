// The console of the process: a line typed at the terminal without echo.
#pragma once

#include <string>

// Writes prompt to the terminal of the process, reads one line with the echo
// off (the line break still shows) and restores the terminal. False when the
// process has no terminal or the input ends before a line break; the line is
// then left as it was.
bool VqReadConsoleSecret(const std::string& prompt, std::string* line);
