// Quoting of a name or identity placed between single quotes in a shell
// command: every quote character the shell takes as a single quote (U+0027
// and the typographic U+2018 to U+201B) is doubled, so the value cannot end
// its argument. A NUL, which would end the formatted command early and leave
// a cut name in it, is written as U+0001: the command still holds a control
// character and the runner's path refuses it whole (HoldsControlCharacter).
#pragma once

#include <string>
#include <string_view>

std::u16string QuoteForCommand(const std::u16string& text);

// True when the character ends or changes a shell word or argument: white
// space, a single or double quote of either kind, a backtick, a dollar sign,
// or one of ; | & ( ) { } , < >.
bool IsShellSpecialCharacter(char16_t c);

// True when the text holds a character that must never reach a command, a
// directory address or a request: a C0 or C1 control character (CR, LF, TAB
// and NUL among them), DEL, or a Unicode line or paragraph separator. A shell
// takes a line break as the end of a command, so a name that holds one would
// run as a command on a cut name. Every path that sends a name or identity
// (the shell, the management objects and the tool channel) refuses such a
// text before anything runs.
bool HoldsControlCharacter(std::u16string_view text);
