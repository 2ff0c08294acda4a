// A lab folder makes its properties from the lab's model when they are first
// used: whatever comes first (a read, a change or a deletion), the folder
// answers the model's properties with the change applied.
#include <gtest/gtest.h>

#include <set>

#include "Platform/Lab/CurrentLab.h"
#include "Platform/Mapi/LabMailStore.h"
#include "Platform/Mapi/LabProperties.h"
#include "Platform/Mapi/MapiAlloc.h"
#include "tests/mapi/MapiTestLab.h"
#include "tests/support/LabFolders.h"

namespace {

using vq::com::ComPtr;
using vq::mapi::LabFolder;

using vqtest::ForEachFolder;

std::set<ULONG> TagsOf(IMAPIFolder* folder) {
  LPSPropTagArray tags = nullptr;
  EXPECT_EQ(folder->GetPropList(0, &tags), S_OK);
  std::set<ULONG> out;
  for (ULONG i = 0; tags && i < tags->cValues; ++i) out.insert(tags->aulPropTag[i]);
  MAPIFreeBuffer(tags);
  return out;
}

TEST(LabFolder, AnswersTheModelWhateverComesFirst) {
  vqtest::BundledLab bundled;
  auto world = std::make_shared<vq::mapi::SessionWorld>();
  world->lab = vq::lab::CurrentLab::Get();
  ASSERT_NE(world->lab, nullptr);
  const char16_t comment[] = u"kept";
  SPropValue set{};
  set.ulPropTag = PR_COMMENT_W;
  set.Value.lpszW = const_cast<char16_t*>(comment);
  SizedSPropTagArray(1, dropped) = {1, {PR_CONTENT_UNREAD}};
  size_t folders = 0;
  for (const vq::lab::Mailbox* mailbox : world->lab->Mailboxes()) {
    if (!mailbox->root) continue;
    ForEachFolder(*mailbox->root, [&](const vq::lab::Folder& folder) {
      ++folders;
      const std::vector<ULONG> modelTags = vq::mapi::FolderProperties(folder).Tags();
      const std::set<ULONG> model(modelTags.begin(), modelTags.end());

      ComPtr<LabFolder> read = ComPtr<LabFolder>::Adopt(new LabFolder(world, &folder));
      EXPECT_EQ(TagsOf(read.Get()), model) << folder.relativePath;
      LPSPropValue value = nullptr;
      ASSERT_EQ(HrGetOneProp(read.Get(), PR_ENTRYID, &value), S_OK);
      EXPECT_EQ(vq::lab::EntryId(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb), folder.entryId);
      MAPIFreeBuffer(value);

      ComPtr<LabFolder> changed = ComPtr<LabFolder>::Adopt(new LabFolder(world, &folder));
      ASSERT_EQ(changed->SetProps(1, &set, nullptr), S_OK);
      std::set<ULONG> withComment = model;
      withComment.insert(PR_COMMENT_W);
      EXPECT_EQ(TagsOf(changed.Get()), withComment) << folder.relativePath;
      ASSERT_EQ(HrGetOneProp(changed.Get(), PR_COMMENT_W, &value), S_OK);
      EXPECT_EQ(std::u16string(value->Value.lpszW), comment);
      MAPIFreeBuffer(value);

      ComPtr<LabFolder> deleted = ComPtr<LabFolder>::Adopt(new LabFolder(world, &folder));
      ASSERT_EQ(deleted->DeleteProps(reinterpret_cast<LPSPropTagArray>(&dropped), nullptr), S_OK);
      std::set<ULONG> without = model;
      without.erase(PR_CONTENT_UNREAD);
      EXPECT_EQ(TagsOf(deleted.Get()), without) << folder.relativePath;
    });
  }
  EXPECT_GT(folders, 5u);
}

}  // namespace
