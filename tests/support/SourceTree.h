// The files of the source tree that tests read: the bundled lab, golden
// files, scripts.
#pragma once

#include <string>

namespace vqtest {

// The top of the source tree: VQ_SOURCE_DIR, which CTest sets for every test,
// and when that is unset the folder the tests were built from.
std::string SourceDir();
// A path below the top of the source tree ("lab", "tests/x/y").
std::string SourcePath(const std::string& relative);

// The bundled lab's folder, as a canonical path.
std::string BundledLabPath();
// The text of the bundled lab's lab.json.
std::string BundledLabJson();
// A copy of the whole bundled lab in destination (made with its parents).
void CopyBundledLab(const std::string& destination);
// A lab folder at destination over the bundled lab's mail: every other entry
// of the bundled lab but lab.json is a link to the bundled one, and so is
// each mailbox folder below mail/, so that mailboxes of the test's own can be
// added beside them. Writing lab.json is the caller's.
void LinkBundledLabMail(const std::string& destination);

}  // namespace vqtest
