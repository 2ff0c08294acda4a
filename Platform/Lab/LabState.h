// The state folder of a lab: what the Exchange side changes (mount states,
// cluster resource states, created objects, MAPI profiles, restored
// messages) is kept here rather than in the lab itself, so that separate
// processes (the plug-in, the tool process) see one server and the lab's own
// files stay as written.
//
// Layout: "<name>.json" documents, changed under an exclusive lock of the
// file ".lock" and replaced atomically (written aside, then renamed), and any
// further files below the folder, named by relative paths with '/'.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Lab/LabStatus.h"
#include "Platform/Lab/StateDocumentCache.h"

namespace vq::lab {

class LabState {
 public:
  explicit LabState(std::string folder);

  const std::string& folder() const { return folder_; }

  // A document; one that does not exist reads as an empty JSON object.
  LabStatus Read(const std::string& name, nlohmann::json* document) const;
  // Reads a document, lets change alter it and writes it back, all under the
  // folder's lock.
  LabStatus Update(const std::string& name, const std::function<void(nlohmann::json&)>& change);

  // Plain files below the folder ("profiles/QuenfieldProfile.json",
  // "restored/alice/Inbox/1.msg"). Paths are relative, without "." or ".."
  // parts.
  LabStatus WriteFile(const std::string& relativePath, const std::string& bytes);
  // The same file written piece by piece, so that a large one is never held
  // whole: write hands each piece, in order, to the sink it is given.
  typedef std::function<void(std::string_view piece)> PieceSink;
  LabStatus WriteFileInPieces(const std::string& relativePath, const std::function<void(const PieceSink&)>& write);
  LabStatus ReadFile(const std::string& relativePath, std::string* bytes) const;
  LabStatus RemoveFile(const std::string& relativePath);
  // The names in a folder below the state folder, sorted; none when it does
  // not exist.
  LabStatus ListFiles(const std::string& relativeFolder, std::vector<std::string>* names) const;

  // Forgets every change: the folder is emptied.
  LabStatus Clear();

 private:
  LabStatus CheckPath(const std::string& relativePath) const;
  LabStatus WriteAtomically(const std::string& relativePath, const std::function<void(const PieceSink&)>& write);

  std::string folder_;
  // Shared by copies: they name one folder.
  std::shared_ptr<StateDocumentCache> documents_;
};

}  // namespace vq::lab
