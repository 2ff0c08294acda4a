// Quoting of a name or identity placed between single quotes in a shell
// command: every quote character the shell takes as a single quote (U+0027
// and the typographic U+2018 to U+201B) is doubled, so the value cannot end
// its argument.
#pragma once

#include <string>

std::u16string QuoteForCommand(const std::u16string& text);

// True when the character ends or changes a shell word or argument: white
// space, a single or double quote of either kind, a backtick, a dollar sign,
// or one of ; | & ( ) { } , < >.
bool IsShellSpecialCharacter(char16_t c);
