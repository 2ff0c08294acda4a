#include "tests/exchangeadmin/TreeDump.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Platform/Win32/WideText.h"
#include "tests/support/SourceTree.h"

using namespace CDOEXProc;

std::string RecordUnits(const WCHAR* units, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    char16_t c = units[i];
    if (c == 0) {
      text += '|';
    } else if (c == u'|' || c == u'\\') {
      text += '\\';
      text += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      // The escape needs a backslash, the u, four digits and the final null, 7 bytes in all. A
      // unit is at most FFFF, so four digits are enough; a surrogate pair comes out as two
      // escapes.
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04X", static_cast<unsigned>(c));
      text += escaped;
    }
  }
  return text;
}

namespace {

// Works for any type with a matching SaveToBuffer. A record that cannot be saved puts a fixed
// marker in the dump, so the rest of the tree is still printed.
template <class Record>
std::string Units(const Record& record) {
  WCHAR* buffer = nullptr;
  unsigned int bytes = 0;
  if (!record.SaveToBuffer(&buffer, &bytes)) return "(not saved)";
  // The size comes back in bytes while RecordUnits counts 16-bit units: 8 bytes are 4 units.
  std::string text = RecordUnits(buffer, bytes / 2);
  // The buffer filled by SaveToBuffer belongs to the caller and is freed as an array.
  delete[] buffer;
  return text;
}

std::string N(const std::u16string& text) { return VqWideToUtf8(text); }
const char* B(bool value) { return value ? "true" : "false"; }

void DumpStore(std::ostringstream& out, const char* indent, const CCDOExMDBBase& database) {
  out << indent << "  identity: " << N(database.Identity()) << "\n";
  out << indent << "  edb: " << N(database.edbFilePath) << "\n";
  out << indent << "  second path: " << N(database.secondPath) << "\n";
  out << indent << "  log folder: " << N(database.logFolderPath) << "\n";
  out << indent << "  log prefix: " << N(database.logFilePrefix) << "\n";
  out << indent << "  stream 1: " << Units(*database.GetRecord()) << "\n";
  out << indent << "  stream 2: " << Units(*database.GetProperties()) << "\n";
}

void DumpMailboxDatabase(std::ostringstream& out, const char* indent, CCDOExMDBProc* database) {
  out << indent << "mailbox database " << N(database->GetRecord()->name) << "\n";
  DumpStore(out, indent, *database);
  out << indent << "  default public database: " << N(database->defaultPublicDatabase) << "\n";
  out << indent << "  domain: " << N(database->domain) << "\n";
  out << indent << "  recovery: " << B(database->recovery) << ", replicated: " << B(database->replicated) << "\n";
  std::vector<CCDOExMailboxPerson*> persons;
  database->GetMailboxes(persons);
  // Persons are printed in the order the database returns them, without sorting, so a change in
  // that order changes the dump.
  for (CCDOExMailboxPerson* person : persons) {
    out << indent << "  person " << N(person->displayName) << "\n";
    out << indent << "    identity: " << N(person->identity) << "\n";
    out << indent << "    e-mail: " << N(person->emailAddress) << "\n";
    out << indent << "    loaded: " << B(person->loaded) << ", not a user mailbox: " << B(person->notUserMailbox)
        << "\n";
    out << indent << "    stream 1: " << Units(person->record) << "\n";
    // Gives back the reference from GetMailboxes, after the last use of the person.
    person->Release();
  }
}

// Writes its lines itself instead of calling DumpStore because the folder tree goes between the
// log prefix and the streams. A line added to one of the two has to be added to the other to keep
// the layouts alike.
void DumpPublicDatabase(std::ostringstream& out, const char* indent, CCDOExPDBProc* database) {
  out << indent << "public database " << N(database->GetRecord()->name) << "\n";
  out << indent << "  identity: " << N(database->Identity()) << "\n";
  out << indent << "  edb: " << N(database->edbFilePath) << "\n";
  out << indent << "  second path: " << N(database->secondPath) << "\n";
  out << indent << "  log folder: " << N(database->logFolderPath) << "\n";
  out << indent << "  log prefix: " << N(database->logFilePrefix) << "\n";
  out << indent << "  folder tree: " << N(database->folderTree) << "\n";
  out << indent << "  stream 1: " << Units(*database->GetRecord()) << "\n";
  out << indent << "  stream 2: " << Units(*database->GetProperties()) << "\n";
}

}  // namespace

std::string DumpTree(CCDOExManager& manager) {
  std::ostringstream out;
  out << "server " << N(manager.ServerRecord().name) << "\n";
  out << "  version: " << N(manager.ServerRecord().value) << " (" << manager.VersionNumber() << ")\n";
  out << "  mode: " << manager.GetVersionMode() << ", loaded: " << B(manager.IsLoaded())
      << ", recovery seen: " << B(manager.HasRecovery()) << "\n";
  out << "  edition: " << N(manager.Edition()) << "\n";
  out << "  client access server: " << N(manager.ClientAccessServer()) << "\n";
  out << "  data path: " << N(manager.DataPath()) << "\n";
  out << "  identity: " << N(manager.ServerIdentity()) << "\n";
  out << "  directory server: " << N(manager.DirectoryServer()) << "\n";
  out << "  folder-tree base: " << N(manager.FolderTreeBase()) << "\n";
  std::vector<CCDOExPublicFolderTree*> trees;
  manager.GetPublicFolderTrees(trees);
  for (CCDOExPublicFolderTree* tree : trees) {
    out << "  folder tree " << N(tree->GetRecord()->name) << "\n";
    out << "    identity: " << N(tree->Identity()) << "\n";
    out << "    type: " << tree->treeType << "\n";
    for (const std::u16string& store : tree->stores) out << "    store: " << N(store) << "\n";
    out << "    stream 1: " << Units(*tree->GetRecord()) << "\n";
    out << "    stream 2: " << Units(*tree->GetProperties()) << "\n";
    tree->Release();
  }
  std::vector<CCDOExStoreGroup*> groups;
  manager.GetStoreGroups(groups);
  for (CCDOExStoreGroup* group : groups) {
    out << "  storage group " << N(group->GetRecord()->name) << "\n";
    out << "    identity: " << N(group->Identity()) << "\n";
    out << "    log folder: " << N(group->logFolderPath) << "\n";
    out << "    system folder: " << N(group->systemFolderPath) << "\n";
    out << "    log prefix: " << N(group->logFilePrefix) << "\n";
    out << "    guid: " << N(group->groupGuid) << "\n";
    out << "    replicated: " << B(group->replicated) << ", local: " << B(group->localReplication) << "\n";
    out << "    stream 1: " << Units(*group->GetRecord()) << "\n";
    out << "    stream 2: " << Units(*group->GetProperties()) << "\n";
    std::vector<CCDOExMDBProc*> databases;
    group->GetDatabases(databases);
    for (CCDOExMDBProc* database : databases) {
      DumpMailboxDatabase(out, "    ", database);
      database->Release();
    }
    std::vector<CCDOExPDBProc*> publicDatabases;
    group->GetPublicDBs(publicDatabases);
    for (CCDOExPDBProc* database : publicDatabases) {
      DumpPublicDatabase(out, "    ", database);
      database->Release();
    }
    // The group is held until its databases have been printed and released, so they are not read
    // after their parent is gone.
    group->Release();
  }
  std::vector<CCDOExMDBProc*> databases;
  // These are the databases the manager holds itself, unlike the ones above that came from a
  // group. The smaller indent tells the two levels apart in the text.
  manager.GetMailboxDBs(databases);
  for (CCDOExMDBProc* database : databases) {
    DumpMailboxDatabase(out, "  ", database);
    database->Release();
  }
  std::vector<CCDOExPDBProc*> publicDatabases;
  manager.GetPublicDBs(publicDatabases);
  for (CCDOExPDBProc* database : publicDatabases) {
    DumpPublicDatabase(out, "  ", database);
    database->Release();
  }
  return out.str();
}

std::string CompareWithGolden(const std::string& name, const std::string& text) {
  std::string path = vqtest::SourcePath("tests/exchangeadmin/golden/" + name);
  const char* update = std::getenv("VQ_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return std::string();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return "golden file " + path + " is missing";
  std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (golden == text) return std::string();
  std::istringstream a(golden), b(text);
  std::string lineA, lineB;
  for (int line = 1;; ++line) {
    bool moreA = static_cast<bool>(std::getline(a, lineA));
    bool moreB = static_cast<bool>(std::getline(b, lineB));
    if (!moreA && !moreB) break;
    if (!moreA || !moreB || lineA != lineB) {
      return path + ":" + std::to_string(line) + ": golden \"" + (moreA ? lineA : "<end>") + "\", got \"" +
             (moreB ? lineB : "<end>") + "\"";
    }
  }
  return "differs";
}
