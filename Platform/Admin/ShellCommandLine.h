// The Exchange Management Shell command lines that the runner stand-in
// understands, cut into a pipeline of commands with their arguments.
//
// Words are split at blanks; a single-quoted argument (the straight quote or
// a typographic one, U+2018 to U+201B) runs to the next lone quote, a doubled
// quote standing for one; a double-quoted argument runs to the next double
// quote (U+0022 or U+201C to U+201E); "{...}" is a script block kept as text;
// "|" separates commands; "-Name:value" and "-Name value" are named
// arguments (a switch has no value); $true, $false and $null are variables.
#pragma once

#include <string>
#include <vector>

namespace vq::admin {

struct ShellArgument {
  enum class Kind { kNone, kWord, kQuoted, kVariable, kScriptBlock, kList };
  Kind kind = Kind::kNone;
  std::u16string text;                // without quotes or braces; a variable without its '$'
  std::vector<std::u16string> items;  // kList: comma-separated words
};

struct ShellParameter {
  std::u16string name;  // without '-', as written
  ShellArgument value;  // kNone for a switch
};

struct ShellCommand {
  std::u16string verb;
  std::vector<ShellArgument> positional;
  std::vector<ShellParameter> named;

  // The named argument (compared without regard to case), or null.
  const ShellArgument* Find(const char16_t* name) const;
  bool Has(const char16_t* name) const { return Find(name) != nullptr; }
  // A switch or a boolean: present without value, or $true.
  bool IsTrue(const char16_t* name) const;
};

// Cuts the line into commands; false with a reason for a line that does not
// parse (an open quote or block, an empty command).
bool ParseShellLine(const std::u16string& line, std::vector<ShellCommand>* pipeline, std::u16string* error);

}  // namespace vq::admin
