// Running a shell command through the PowerShell runner and reading its
// reply: records each ended by "<->", cut into lines at every run of CR and
// LF, each line split at its first ':' into key and value (neither trimmed).
// Keys compare without regard to case; the first line of a key wins.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Admin/PowerShellRunnerApi.h"

namespace CDOEXProc {

// Runs the command; true when the runner's ok flag is set (its HRESULT is not
// looked at). output receives the reply text (empty when none).
bool RunShellCommand(IPowerShellRunner* runner, const std::u16string& command, std::u16string* output);

// Every record of the reply, in order; text after the last "<->" is not a
// record, so a reply without "<->" has none.
std::vector<std::u16string_view> ReplyRecords(std::u16string_view reply);
// The text before the first "<->"; false when there is none.
bool FirstReplyRecord(std::u16string_view reply, std::u16string_view* record);

// One key a scan looks for and the text it fills. A target that already
// holds a value is not filled again.
struct ReplyKey {
  const char16_t* key;
  std::u16string* target;
};
// Fills the targets from the record's lines; stops once every target holds
// a value.
void ScanRecord(std::u16string_view record, std::initializer_list<ReplyKey> keys);
// The same for a list built at run time.
void ScanRecord(std::u16string_view record, const std::vector<ReplyKey>& keys);

// Case-insensitive comparison of a reply value with "True", "False", ...
bool ReplyValueIs(const std::u16string& value, const char16_t* word);

}  // namespace CDOEXProc
