// Folders found by their entry ids: each by its whole id only, the last one
// put of an id, whatever the number of folders and ids of other lengths.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Lab/FolderIdTable.h"
#include "Platform/Lab/LabIdentity.h"

using namespace vq::lab;

namespace {

std::string_view Key(const EntryId& id) { return IdBytes(id); }

std::unique_ptr<Folder> MakeFolder(EntryId id) {
  auto folder = std::make_unique<Folder>();
  folder->entryId = id;
  return folder;
}

TEST(FolderIdTable, FindsEachFolderByItsWholeIdOnly) {
  Guid first, second;
  first.bytes[0] = 1;
  second.bytes[0] = 2;
  struct Case {
    size_t folders;
    size_t reserved;
  } cases[] = {{0, 0}, {1, 0}, {3, 100}, {5000, 0}, {5000, 5000}};
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<Folder>> folders;
    FolderIdTable table;
    table.Reserve(c.reserved);
    for (size_t i = 0; i < c.folders; ++i) {
      // The same paths in two mailboxes, the root ("") among them, and ids
      // that are no lab id.
      const std::string path = i < 2 ? std::string() : "Inbox/" + std::to_string(i / 2);
      folders.push_back(MakeFolder(i % 7 == 6 ? EntryId(i % 40, static_cast<uint8_t>(i))
                                              : MakeEntryId(i % 2 ? second : first, EntryKind::kFolder, path)));
      table.Put(folders.back().get());
    }
    for (const auto& folder : folders) {
      const EntryId& id = folder->entryId;
      const Folder* found = table.Find(Key(id));
      ASSERT_NE(found, nullptr) << c.folders;
      EXPECT_EQ(Key(found->entryId), Key(id));
      if (id.size() == kEntryIdSize) {
        EXPECT_EQ(table.Find(Key(id).substr(0, id.size() - 1)), nullptr);
      }
    }
    EXPECT_EQ(table.Find(Key(MakeEntryId(first, EntryKind::kMessage, ""))), nullptr);
    EXPECT_EQ(table.Find(Key(MakeEntryId(first, EntryKind::kFolder, "Outbox"))), nullptr);
  }
}

TEST(FolderIdTable, TheLastFolderPutOfAnIdIsFound) {
  Guid mailbox;
  std::vector<std::unique_ptr<Folder>> folders;
  FolderIdTable table;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 50; ++i) {
      folders.push_back(MakeFolder(MakeEntryId(mailbox, EntryKind::kFolder, std::to_string(i))));
      table.Put(folders.back().get());
    }
  }
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(table.Find(Key(MakeEntryId(mailbox, EntryKind::kFolder, std::to_string(i)))), folders[100 + i].get());
  }
}

}  // namespace
