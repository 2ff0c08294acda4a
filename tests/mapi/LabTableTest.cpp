// The lab's contents and hierarchy tables make each row when it is read,
// with the columns asked for: whatever the columns, sort and restriction,
// they hand out what a table of the whole rows hands out.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Platform/Lab/CurrentLab.h"
#include "Platform/Mapi/LabMailStore.h"
#include "Platform/Mapi/LabProperties.h"
#include "Platform/Mapi/MapiAlloc.h"
#include "Platform/Mapi/MemoryTable.h"
#include "tests/mapi/MapiTestLab.h"
#include "tests/support/LabFolders.h"

namespace {

using vq::com::ComPtr;

struct Case {
  const char* name;
  std::vector<ULONG> columns;  // none: the table's own
  ULONG sortTag;               // 0: no sort
  ULONG sortOrder;
  ULONG restrictTag;  // 0: no restriction; else a value of the first row is kept
};

// Every row the table hands out, after the case's columns, sort and restriction.
std::vector<std::string> Read(IMAPITable* table, const Case& c, const SPropValue* kept) {
  std::vector<ULONG> columns = c.columns;
  if (!columns.empty()) {
    std::vector<char> raw(CbNewSPropTagArray(columns.size()));
    auto* tags = reinterpret_cast<LPSPropTagArray>(raw.data());
    tags->cValues = static_cast<ULONG>(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) tags->aulPropTag[i] = columns[i];
    EXPECT_EQ(table->SetColumns(tags, 0), S_OK);
  }
  if (c.sortTag) {
    SSortOrderSet order = {1, 0, 0, {{c.sortTag, c.sortOrder}}};
    EXPECT_EQ(table->SortTable(&order, 0), S_OK);
  }
  if (kept) {
    SRestriction r{};
    r.rt = RES_PROPERTY;
    r.res.resProperty.relop = RELOP_EQ;
    r.res.resProperty.ulPropTag = kept->ulPropTag;
    r.res.resProperty.lpProp = const_cast<LPSPropValue>(kept);
    EXPECT_EQ(table->Restrict(&r, 0), S_OK);
  }
  std::vector<std::string> rows;
  for (;;) {
    LPSRowSet set = nullptr;
    EXPECT_EQ(table->QueryRows(3, 0, &set), S_OK);
    if (!set) break;
    const ULONG n = set->cRows;
    for (ULONG i = 0; i < n; ++i) rows.push_back(vqtest::ValuesText(set->aRow[i].cValues, set->aRow[i].lpProps));
    FreeProws(set);
    if (n == 0) break;
  }
  return rows;
}

// Compares the lab's table of a folder with a table of the whole rows, for
// each case; makeRows gives the whole rows, open the lab's table.
void ExpectSameRows(const std::vector<vq::mapi::PropertyBag>& whole, const std::vector<ULONG>& ownColumns,
                    const std::function<HRESULT(LPMAPITABLE*)>& open, const std::vector<Case>& cases,
                    const std::string& where) {
  for (const Case& c : cases) {
    const SPropValue* kept = c.restrictTag && !whole.empty() ? whole.front().Find(c.restrictTag) : nullptr;
    ComPtr<IMAPITable> reference = ComPtr<IMAPITable>::Adopt(new vq::mapi::MemoryTable("reference", whole, ownColumns));
    LPMAPITABLE raw = nullptr;
    ASSERT_EQ(open(&raw), S_OK);
    ComPtr<IMAPITable> lab = ComPtr<IMAPITable>::Adopt(raw);
    EXPECT_EQ(Read(lab.Get(), c, kept), Read(reference.Get(), c, kept)) << where << " " << c.name;
  }
}

using vqtest::ForEachFolder;

TEST(LabTable, RowsOfChosenColumnsAreThoseOfTheWholeRows) {
  vqtest::BundledLab bundled;
  auto world = std::make_shared<vq::mapi::SessionWorld>();
  world->lab = vq::lab::CurrentLab::Get();
  ASSERT_NE(world->lab, nullptr);
  const std::vector<Case> contentsCases = {
      {"own columns", {}, 0, 0, 0},
      {"one column", {PR_SUBJECT_W}, 0, 0, 0},
      {"ids and a time, repeated and missing",
       {PR_ENTRYID, PR_RECORD_KEY, PR_MESSAGE_DELIVERY_TIME, PR_ENTRYID, PR_COMMENT_W},
       0,
       0,
       0},
      {"narrow texts",
       {PR_SUBJECT_A, CHANGE_PROP_TYPE(PR_DISPLAY_TO_W, PT_STRING8), CHANGE_PROP_TYPE(PR_SENDER_NAME_W, PT_STRING8)},
       0,
       0,
       0},
      {"every listed one",
       {PR_MESSAGE_CLASS_W,
        PR_SUBJECT_PREFIX_W,
        PR_NORMALIZED_SUBJECT_W,
        PR_CLIENT_SUBMIT_TIME,
        PR_CREATION_TIME,
        PR_LAST_MODIFICATION_TIME,
        PR_SENT_REPRESENTING_NAME_W,
        PR_SENT_REPRESENTING_EMAIL_ADDRESS_W,
        PR_SENDER_EMAIL_ADDRESS_W,
        PR_SENDER_ADDRTYPE_W,
        PR_DISPLAY_CC_W,
        PR_DISPLAY_BCC_W,
        PR_MESSAGE_SIZE,
        PR_HASATTACH,
        PR_MESSAGE_FLAGS,
        PR_IMPORTANCE,
        PR_MSG_EDITOR_FORMAT,
        PR_ACCESS,
        PR_ACCESS_LEVEL,
        PR_INTERNET_MESSAGE_ID_W,
        PR_PARENT_ENTRYID,
        PR_OBJECT_TYPE},
       0,
       0,
       0},
      {"sorted on a column not shown", {PR_ENTRYID}, PR_MESSAGE_DELIVERY_TIME, TABLE_SORT_DESCEND, 0},
      {"sorted on a text", {PR_ENTRYID, PR_SUBJECT_W}, PR_SUBJECT_W, TABLE_SORT_ASCEND, 0},
      {"restricted on a column not shown", {PR_ENTRYID}, 0, 0, PR_MESSAGE_CLASS_W},
  };
  const std::vector<Case> hierarchyCases = {
      {"own columns", {}, 0, 0, 0},
      {"one column", {PR_ENTRYID}, 0, 0, 0},
      {"every one, and missing",
       {PR_ENTRYID, PR_RECORD_KEY, PR_PARENT_ENTRYID, PR_DISPLAY_NAME_W, PR_OBJECT_TYPE, PR_FOLDER_TYPE,
        PR_CONTENT_COUNT, PR_CONTENT_UNREAD, PR_MESSAGE_SIZE, PR_SUBFOLDERS, PR_CONTAINER_CLASS_W, PR_COMMENT_W,
        PR_SUBJECT_W},
       0,
       0,
       0},
      {"narrow texts", {PR_DISPLAY_NAME_A, CHANGE_PROP_TYPE(PR_CONTAINER_CLASS_W, PT_STRING8)}, 0, 0, 0},
      {"sorted on a column not shown", {PR_ENTRYID}, PR_DISPLAY_NAME_W, TABLE_SORT_DESCEND, 0},
      {"restricted on a column not shown", {PR_DISPLAY_NAME_W}, 0, 0, PR_FOLDER_TYPE},
  };
  size_t messages = 0;
  for (const vq::lab::Mailbox* mailbox : world->lab->Mailboxes()) {
    if (!mailbox->root) continue;
    ForEachFolder(*mailbox->root, [&](const vq::lab::Folder& folder) {
      auto opened = ComPtr<vq::mapi::LabFolder>::Adopt(new vq::mapi::LabFolder(world, &folder));
      std::vector<vq::mapi::PropertyBag> contents;
      for (const auto& message : folder.messages) contents.push_back(vq::mapi::MessageProperties(*message));
      messages += contents.size();
      ExpectSameRows(
          contents, {PR_ENTRYID, PR_SUBJECT_W, PR_MESSAGE_DELIVERY_TIME},
          [&](LPMAPITABLE* table) { return opened->GetContentsTable(0, table); }, contentsCases,
          folder.relativePath + " contents");
      std::vector<vq::mapi::PropertyBag> children;
      for (const auto& child : folder.children) children.push_back(vq::mapi::FolderProperties(*child));
      ExpectSameRows(
          children, {PR_DISPLAY_NAME_W, PR_ENTRYID},
          [&](LPMAPITABLE* table) { return opened->GetHierarchyTable(0, table); }, hierarchyCases,
          folder.relativePath + " hierarchy");
    });
  }
  EXPECT_GT(messages, 5u);
}

}  // namespace
