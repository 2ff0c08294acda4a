// The node table, node records and the extent table in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ExchangeBackup/ImageProc/ByteOrder.h"
#include "ExchangeBackup/ImageProc/Dic.h"
#include "ExchangeBackup/ImageProc/ExchNode.h"
#include "ExchangeBackup/ImageProc/ExchNodeAttr.h"
#include "ExchangeBackup/ImageProc/ExchNodeMgr.h"

namespace {

// Checks the byte layout of node and extent tables in memory, and the refusal of damaged ones,
// without an image file. Nodes are saved into a CExchNodeMgr and read back raw or through ReadNode
// and LoadFromBase; a CDic gathers 20-byte records and saves them into a CAttDICMgr. A node's
// group holds the table offsets of its children, so children are saved before their parent and the
// root comes last. Its empty name makes its record 16 + 2 = 18 bytes, which is why tests find it
// at GetSize() - 18.
CRefPtr<CExchNodeMgr> NewTable() {
  CRefPtr<CExchNodeMgr> mgr(new CExchNodeMgr());
  EXPECT_EQ(mgr->Open(2), 0u);
  return mgr;
}

// ASSERT macros need a void function, so a failed Open is only recorded here and the caller still
// gets the object.
CRefPtr<CAttDICMgr> NewDictionary() {
  CRefPtr<CAttDICMgr> dic(new CAttDICMgr());
  EXPECT_EQ(dic->Open(2), 0u);
  return dic;
}

// A root with the given children (each with no streams) saved into `mgr`.
void SaveTree(CExchNodeMgr* mgr, const std::vector<std::u16string>& children, DWORD kind) {
  // The constructor takes the parent, the base table to load from and the table to save into. This
  // root has neither parent nor base, so everything under it is new.
  CRefPtr<CExchNode> root(new CExchNode(CRefPtr<CExchNode>(), CRefPtr<CExchNodeMgr>(), CRefPtr<CExchNodeMgr>(mgr)));
  root->SetIdentity(vq::kRootKind, u"");
  for (const std::u16string& name : children) {
    CRefPtr<CExchNode> child;
    ASSERT_EQ(root->AddChild(&child, name.c_str(), kind, nullptr), 0u);
    // Saving the child fixes its offset, which the root's group then stores.
    ASSERT_EQ(child->Save(nullptr, 0), 0u);
  }
  DWORD changed = 0;
  ASSERT_EQ(root->Save(&changed, 0), 0u);
  EXPECT_EQ(changed, 1u);
}

TEST(NodeTable, NodeGroupLayout) {
  CRefPtr<CExchNodeMgr> mgr = NewTable();
  CRefPtr<CAttDICMgr> dic = NewDictionary();
  CRefPtr<CExchNode> root(new CExchNode(CRefPtr<CExchNode>(), CRefPtr<CExchNodeMgr>(), mgr));
  root->SetIdentity(vq::kRootKind, u"");
  CRefPtr<CExchNode> node;
  ASSERT_EQ(root->AddChild(&node, u"Folder", 9, nullptr), 0u);
  for (const char16_t* name : {u"a", u"b", u"c"}) {
    CRefPtr<CExchNode> child;
    ASSERT_EQ(node->AddChild(&child, name, 10, nullptr), 0u);
    ASSERT_EQ(child->Save(nullptr, 0), 0u);
  }
  const UINT64 before = mgr->GetSize();  // three records of 16 + 2 + 2 bytes
  EXPECT_EQ(before, 3u * 20);
  for (DWORD id : {1u, 10u}) {
    CRefPtr<CExchNodeAttr> stream;
    // No base dictionary is given, only the one to write to. Closing the stream unwritten leaves
    // it with length 0, and it must be closed before the node is saved.
    ASSERT_EQ(node->OpenStream(&stream, nullptr, id, CRefPtr<CAttDICMgr>(), dic), 0u);
    ASSERT_EQ(stream->Close(nullptr, 0), 0u);
  }
  ASSERT_EQ(node->Save(nullptr, 0), 0u);
  // 40 bytes of stream records, 24 of child offsets, then the record.
  EXPECT_EQ(mgr->GetSize() - before, 40u + 24u + (16u + 2 * 6 + 2));
  // Reads just the 94 bytes that the last Save appended: stream records at 0 and 20, child offsets
  // at 40, 48 and 56, and the node record at 64.
  std::vector<BYTE> group(static_cast<size_t>(mgr->GetSize() - before));
  ASSERT_EQ(mgr->ReadAt(before, group.data(), static_cast<DWORD>(group.size()), nullptr), 0u);
  EXPECT_EQ(vq::LoadU32(&group[0]), 1u);
  EXPECT_EQ(vq::LoadU64(&group[12]), ~0ull);  // a stream of length 0 has no extent table
  EXPECT_EQ(vq::LoadU32(&group[20]), 10u);
  // Child offsets count from the start of the table, not of the group: the three 20-byte child
  // records lie at 0, 20 and 40.
  EXPECT_EQ(vq::LoadU64(&group[40]), 0u);
  EXPECT_EQ(vq::LoadU64(&group[48]), 20u);
  EXPECT_EQ(vq::LoadU64(&group[56]), 40u);
  // Within the record the kind is at 4, the child count at 8 and the stream count at 12; the name
  // follows at 16.
  EXPECT_EQ(vq::LoadU32(&group[64 + 4]), 9u);
  EXPECT_EQ(vq::LoadU32(&group[64 + 8]), 3u);
  EXPECT_EQ(vq::LoadU32(&group[64 + 12]), 2u);
}

TEST(NodeTable, EmptyRootReadsBack) {
  CRefPtr<CExchNodeMgr> mgr = NewTable();
  // With no children the kind argument goes unused, and the root's 18 bytes are the whole table,
  // so it is read at offset 0.
  SaveTree(mgr.Get(), {}, 1);
  ASSERT_EQ(mgr->GetSize(), 18u);
  _tagExchNode root;
  ASSERT_EQ(mgr->ReadNode(0, &root), 0u);
  EXPECT_EQ(root.nKind, 0xFFFFFFFFu);
  EXPECT_EQ(root.nChildCount, 0u);
  EXPECT_EQ(root.nStreamCount, 0u);
  EXPECT_EQ(root.szName[0], 0);
}

TEST(NodeTable, DamagedRecordsAreRefused) {
  CRefPtr<CExchNodeMgr> mgr = NewTable();
  // A name without terminator up to the end of the table.
  std::vector<BYTE> bad(16 + 40, 0x41);
  // Zeroes only the 16 bytes before the name. The other 40 stay 0x41, giving 20 units with no
  // terminator in a table of 56 bytes.
  std::memset(bad.data(), 0, 16);
  ASSERT_EQ(mgr->Append(bad.data(), static_cast<DWORD>(bad.size()), nullptr), 0u);
  _tagExchNode node;
  EXPECT_EQ(vq::ErrorKind(mgr->ReadNode(0, &node)), vq::kErrCodec);
  EXPECT_EQ(vq::ErrorKind(mgr->ReadNode(1000, &node)), vq::kErrCodec);
  BYTE buf[8];
  // Bytes 50 to 57 are asked for but the table ends at 56, so a partly valid range is refused as
  // well.
  EXPECT_EQ(vq::ErrorKind(mgr->ReadAt(50, buf, 8, nullptr)), vq::kErrCodec);

  // Counts that reach before the start of the table, and a child offset that
  // is not before its parent.
  CRefPtr<CExchNodeMgr> table = NewTable();
  SaveTree(table.Get(), {u"x"}, 2);
  CRefPtr<CExchNode> root(new CExchNode(CRefPtr<CExchNode>(), table, CRefPtr<CExchNodeMgr>()));
  // The child takes 20 bytes and its offset in the root's group 8, so the root record starts at
  // 28.
  const UINT64 rootAt = table->GetSize() - 18;
  ASSERT_EQ(table->ReadNode(rootAt, root.Get()), 0u);
  // A thousand child offsets would take 8000 bytes in front of the record, where only 28 exist.
  root->nChildCount = 1000;
  EXPECT_EQ(vq::ErrorKind(root->LoadFromBase(rootAt)), vq::kErrCodec);
  root->nChildCount = 1;
  root->nStreamCount = 0;
  // Even one child offset needs 8 bytes before the record, and nothing precedes offset 0.
  EXPECT_EQ(vq::ErrorKind(root->LoadFromBase(0)), vq::kErrCodec);
  // Reading the record again restores the counts changed above. The load that follows succeeds, so
  // the refusals came from those counts and not from the table.
  ASSERT_EQ(table->ReadNode(rootAt, root.Get()), 0u);
  EXPECT_EQ(root->LoadFromBase(rootAt), 0u);
}

TEST(NodeTable, BaseChildrenFoundInAnyOrder) {
  CRefPtr<CExchNodeMgr> base = NewTable();
  SaveTree(base.Get(), {u"A", u"B", u"C", u"D"}, 10);
  CRefPtr<CExchNodeMgr> mgr = NewTable();
  CRefPtr<CExchNode> root(new CExchNode(CRefPtr<CExchNode>(), base, mgr));
  const UINT64 rootAt = base->GetSize() - 18;
  // ReadNode has to come first: it fills in the counts that LoadFromBase uses to find the child
  // offsets.
  ASSERT_EQ(base->ReadNode(rootAt, root.Get()), 0u);
  ASSERT_EQ(root->LoadFromBase(rootAt), 0u);
  // The order differs from the stored one, and "a" must match "A", so neither position nor case
  // may matter.
  for (const char16_t* name : {u"C", u"a", u"D", u"B"}) {
    CRefPtr<CExchNode> child;
    ASSERT_EQ(root->AddChild(&child, name, 10, nullptr), 0u);
    EXPECT_EQ(child->IsChanged(), 0u) << "a base child is matched";
    ASSERT_EQ(child->Save(nullptr, 0), 0u);
  }
  CRefPtr<CExchNode> other;
  // No base child is called E, so this node counts as changed from the start.
  ASSERT_EQ(root->AddChild(&other, u"E", 10, nullptr), 0u);
  EXPECT_EQ(other->IsChanged(), 1u);
  DWORD exists = 0;
  EXPECT_NE(root->AddChild(&other, u"c", 9, &exists), 0u);  // a name once per parent, whatever its kind
  EXPECT_EQ(exists, 1u);
}

// A name is refused once per parent whether its first child is saved (the
// name is then found through the node table) or still open, and whatever the
// case of its ASCII letters; other names, also near ones, are taken.
TEST(NodeTable, ChildNamesOnceAcrossSavedAndOpenChildren) {
  CRefPtr<CExchNodeMgr> mgr = NewTable();
  CRefPtr<CExchNode> root(new CExchNode(CRefPtr<CExchNode>(), CRefPtr<CExchNodeMgr>(), mgr));
  root->SetIdentity(vq::kRootKind, u"");
  for (int i = 0; i < 3000; ++i) {
    CRefPtr<CExchNode> child;
    const std::u16string name = u"Message " + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                                std::u16string(1, static_cast<char16_t>(0x4E00 + i));
    ASSERT_EQ(root->AddChild(&child, name.c_str(), 10, nullptr), 0u);
    ASSERT_EQ(child->Save(nullptr, 0), 0u);
  }
  CRefPtr<CExchNode> open;
  ASSERT_EQ(root->AddChild(&open, u"Still open", 10, nullptr), 0u);
  // Child i is "Message " + letter i % 26 + CJK character 0x4E00 + i.
  auto cjk = [](int i) { return std::u16string(1, static_cast<char16_t>(0x4E00 + i)); };
  const struct {
    std::u16string name;
    bool refused;
  } cases[] = {
      {u"MESSAGE A" + cjk(0), true},     // saved first, other case
      {u"message j" + cjk(2999), true},  // saved last
      {u"Message d" + cjk(2999), false},
      {u"Message a" + cjk(1), false},
      {u"STILL OPEN", true},  // not saved yet
      {u"Still ope", false},
  };
  for (const auto& c : cases) {
    CRefPtr<CExchNode> child;
    DWORD exists = 0;
    const vq::ErrorCode rc = root->AddChild(&child, c.name.c_str(), 9, &exists);
    EXPECT_EQ(rc != 0, c.refused);
    EXPECT_EQ(exists, c.refused ? 1u : 0u);
  }
  // Once the open child is saved its name is still taken.
  ASSERT_EQ(open->Save(nullptr, 0), 0u);
  CRefPtr<CExchNode> again;
  DWORD exists = 0;
  EXPECT_NE(root->AddChild(&again, u"still OPEN", 10, &exists), 0u);
  EXPECT_EQ(exists, 1u);
}

// Open children saved in any order: every name stays taken, whether its
// child is still open or saved, also names added after others were saved.
TEST(NodeTable, ChildNamesTakenWhateverTheOrderOfSaves) {
  CRefPtr<CExchNodeMgr> mgr = NewTable();
  CRefPtr<CExchNode> root(new CExchNode(CRefPtr<CExchNode>(), CRefPtr<CExchNodeMgr>(), mgr));
  root->SetIdentity(vq::kRootKind, u"");
  std::vector<std::u16string> names;
  std::vector<CRefPtr<CExchNode>> open;
  auto add = [&](const std::u16string& name) {
    CRefPtr<CExchNode> child;
    ASSERT_EQ(root->AddChild(&child, name.c_str(), 10, nullptr), 0u) << std::string(name.begin(), name.end());
    names.push_back(name);
    open.push_back(child);
  };
  auto allTaken = [&](const char* when) {
    for (const std::u16string& name : names) {
      std::u16string upper = name;
      for (char16_t& c : upper) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
      CRefPtr<CExchNode> again;
      DWORD exists = 0;
      EXPECT_NE(root->AddChild(&again, upper.c_str(), 10, &exists), 0u)
          << when << ": " << std::string(name.begin(), name.end());
      EXPECT_EQ(exists, 1u);
    }
  };
  for (const char16_t* name : {u"first child", u"b", u"a child of a longer name", u"d"}) add(name);
  for (size_t i : {size_t{1}, size_t{3}}) ASSERT_EQ(open[i]->Save(nullptr, 0), 0u);
  allTaken("two saved");
  add(u"added after two saves");
  add(u"f");
  for (size_t i : {size_t{0}, size_t{5}, size_t{2}}) ASSERT_EQ(open[i]->Save(nullptr, 0), 0u);
  allTaken("five saved");
  add(u"g");
  ASSERT_EQ(open[4]->Save(nullptr, 0), 0u);
  ASSERT_EQ(open[6]->Save(nullptr, 0), 0u);
  allTaken("all saved");
  CRefPtr<CExchNode> other;
  EXPECT_EQ(root->AddChild(&other, u"added after", 10, nullptr), 0u);
}

TEST(ExtentTable, PagesAndSave) {
  CRefPtr<CAttDICMgr> target = NewDictionary();
  BYTE pad[100] = {};
  UINT64 at = 0;
  ASSERT_EQ(target->Write(pad, sizeof(pad), nullptr, &at, TRUE), 0u);
  CDic dic(CRefPtr<CAttDICMgr>(), target);
  BYTE record[20];
  const BYTE* first = nullptr;
  for (DWORD i = 0; i < 200000; ++i) {
    vq::StoreU32(record, i);
    vq::StoreU64(record + 4, i * 3ull);
    vq::StoreU64(record + 12, ~0ull - i);
    ASSERT_EQ(dic.Append(record), 0u);
    if (i == 0) first = dic.Get(0);
    if (i == CDic::kPageRecords - 1) {
      EXPECT_EQ(dic.PageCount(), 1u);
    }
    if (i == CDic::kPageRecords) {
      EXPECT_EQ(dic.PageCount(), 2u);
    }
  }
  // Records never move while the table grows (the pipeline writes into them).
  EXPECT_EQ(dic.Get(0), first);
  EXPECT_EQ(dic.PageCount(), (200000u + CDic::kPageRecords - 1) / CDic::kPageRecords);
  EXPECT_EQ(vq::LoadU32(dic.Get(CDic::kPageRecords)), CDic::kPageRecords);
  EXPECT_EQ(vq::LoadU32(dic.Get(131072)), 131072u);
  EXPECT_EQ(dic.Get(200000), nullptr);
  UINT64 offset = 0;
  ASSERT_EQ(dic.Save(nullptr, &offset), 0u);
  EXPECT_EQ(offset, 100u);
  EXPECT_EQ(target->GetSize(), 100u + 4000000u);
  // Loaded back from the dictionary it was saved into.
  CDic back(target, CRefPtr<CAttDICMgr>());
  ASSERT_EQ(back.Resize(200000), 0u);
  ASSERT_EQ(back.Load(nullptr, offset), 0u);
  EXPECT_EQ(vq::LoadU64(back.Get(199999) + 4), 199999u * 3);
  // A table that would reach past the dictionary's end is refused.
  CDic beyond(target, CRefPtr<CAttDICMgr>());
  ASSERT_EQ(beyond.Resize(10), 0u);
  EXPECT_EQ(vq::ErrorKind(beyond.Load(nullptr, target->GetSize() - 100)), vq::kErrCodec);
}

}  // namespace
