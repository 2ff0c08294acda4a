// The bundled lab loads, and its model holds what the stand-ins will need:
// the four kinds of server, the mailboxes with their derived names, the
// folder trees and the message properties read from the .eml files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "Platform/Lab/CurrentLab.h"
#include "Platform/Lab/Lab.h"
#include "Platform/Lab/LabText.h"
#include "Platform/Lab/LabTime.h"
#include "tests/support/SourceTree.h"
#include "tests/support/TestFolder.h"

using namespace vq::lab;

namespace {

class BundledLabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Lab::Options options;
    options.statePath = state_.path();
    LabStatus status = Lab::Load(vqtest::BundledLabPath(), options, &lab_);
    ASSERT_TRUE(status.ok()) << status.ToString();
  }

  const Folder* Child(const Folder* folder, const std::u16string& name) {
    if (!folder) return nullptr;
    for (const auto& child : folder->children) {
      if (child->displayName == name) return child.get();
    }
    return nullptr;
  }

  // Starts at the mailbox's root folder and goes one level down per name; an empty path gives the
  // root itself. The names are display names, so u"Q1/Q2 Reports" is one step and its slash does
  // not split it. An unknown alias, a mailbox without a root or a missing folder gives null, which
  // Child passes on to the end.
  const Folder* FolderOf(const std::u16string& alias, std::initializer_list<std::u16string> path) {
    const Mailbox* mailbox = lab_->FindMailbox(alias);
    const Folder* folder = mailbox ? mailbox->root.get() : nullptr;
    for (const std::u16string& name : path) folder = Child(folder, name);
    return folder;
  }

  // File names repeat from folder to folder (0001.eml is in several), so a message is found by
  // folder and file name together. The search does not go into child folders.
  const Message* MessageOf(const Folder* folder, const std::string& fileName) {
    if (!folder) return nullptr;
    for (const auto& message : folder->messages) {
      if (message->fileName == fileName) return message.get();
    }
    return nullptr;
  }

  // Declared before lab_ and therefore destroyed after it: the lab goes first, then the state
  // folder whose path it was given.
  vqtest::TestFolder state_;
  std::unique_ptr<Lab> lab_;
};

// Adds the folder's own messages to those of all folders below it, by recursion.
size_t CountMessages(const Folder& folder) {
  size_t count = folder.messages.size();
  for (const auto& child : folder.children) count += CountMessages(*child);
  return count;
}

TEST_F(BundledLabTest, ServersOfEachKindWithTheirLayouts) {
  const Organisation& org = lab_->organisation();
  ASSERT_EQ(org.servers.size(), 4u);
  EXPECT_EQ(lab_->localServer().name, u"EX2010");
  EXPECT_EQ(org.domainDn, u"DC=lab,DC=local");
  EXPECT_EQ(org.netbiosDomain, u"LAB");

  // The name is looked up in lower case here and, for EX2007 below, with the domain added; both
  // forms must find the server.
  const Server* ex2003 = lab_->FindServer(u"ex2003");
  ASSERT_NE(ex2003, nullptr);
  EXPECT_FALSE(ex2003->managementShell);
  EXPECT_FALSE(ex2003->host.runner.available);
  EXPECT_EQ(ex2003->versionMajor, 6);
  EXPECT_EQ(ex2003->versionMinor, 5);
  EXPECT_EQ(ex2003->build, u"7638.2");
  EXPECT_EQ(ex2003->host.wmiServerType, 3);
  EXPECT_EQ(ex2003->layout, ServerLayout::kStorageGroups);
  EXPECT_EQ(ex2003->distinguishedName,
            u"CN=EX2003,CN=Servers,CN=First Administrative Group,CN=Administrative Groups,"
            u"CN=First Organization,CN=Microsoft Exchange,CN=Services,CN=Configuration,DC=lab,DC=local");

  const Server* ex2007 = lab_->FindServer(u"EX2007.lab.local");
  ASSERT_NE(ex2007, nullptr);
  EXPECT_TRUE(ex2007->managementShell);
  EXPECT_EQ(ex2007->layout, ServerLayout::kStorageGroups);
  ASSERT_EQ(ex2007->storageGroups.size(), 3u);
  EXPECT_TRUE(ex2007->storageGroups[2]->recovery);
  EXPECT_TRUE(ex2007->storageGroups[2]->databases[0]->recovery);
  EXPECT_EQ(ex2007->storageGroups[0]->identity, u"EX2007\\First Storage Group");
  EXPECT_EQ(ex2007->storageGroups[0]->replicated, u"Local");
  EXPECT_EQ(ex2007->storageGroups[0]->copyStatus, u"Healthy");
  EXPECT_EQ(ex2007->storageGroups[1]->copyStatus, u"");  // not replicated
  EXPECT_EQ(ex2007->storageGroups[1]->logFilePrefix, u"E01");
  // The identity is server, group and database joined by backslashes. The public database it
  // points to is in another storage group, so the link has to be resolved across groups.
  const Database& mdb = *ex2007->storageGroups[0]->databases[0];
  EXPECT_EQ(mdb.identity, u"EX2007\\First Storage Group\\Mailbox Database");
  ASSERT_NE(mdb.publicDatabase, nullptr);
  EXPECT_EQ(mdb.publicDatabase->identity, u"EX2007\\Second Storage Group\\Public Folder Database");
  EXPECT_EQ(mdb.objectCategory, u"lab.local/Configuration/Schema/ms-Exch-Private-MDB");
  EXPECT_EQ(mdb.guid.ToString(), u"9b8a7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d");

  const Server* ex2010 = lab_->FindServer(u"EX2010");
  ASSERT_NE(ex2010, nullptr);
  EXPECT_EQ(ex2010->layout, ServerLayout::kDatabases);
  ASSERT_EQ(ex2010->databases.size(), 4u);
  // EX2010 lists this database although another server has it active: EX2010 itself is the first
  // of the two passive copies. EX2010B is given as a name and is not among the four servers this
  // test looks up.
  EXPECT_EQ(ex2010->databases[1]->activeServer, u"EX2010B");
  EXPECT_EQ(ex2010->databases[1]->replicationType, u"Remote");
  const std::vector<DatabaseCopy>& copies = ex2010->databases[1]->passiveCopies;
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0].server, u"EX2010");
  EXPECT_EQ(copies[0].status, u"Healthy");
  EXPECT_EQ(copies[1].status, u"Suspended");
  EXPECT_TRUE(ex2010->databases[0]->passiveCopies.empty());
  EXPECT_TRUE(ex2010->databases[2]->recovery);
  EXPECT_FALSE(ex2010->databases[2]->mounted);
  EXPECT_EQ(ex2010->databases[3]->kind, DatabaseKind::kPublic);
  EXPECT_EQ(ex2010->databases[0]->identity, u"DB01");
  EXPECT_EQ(ex2010->edition, u"Standard");

  const Server* ex2016 = lab_->FindServer(u"EX2016");
  ASSERT_NE(ex2016, nullptr);
  EXPECT_EQ(ex2016->versionMajor, 15);
  EXPECT_EQ(ex2016->versionMinor, 1);
}

TEST_F(BundledLabTest, PublicFolderTreesKnowTheirStores) {
  const Organisation& org = lab_->organisation();
  ASSERT_EQ(org.publicFolderTrees.size(), 2u);
  const PublicFolderTree& tree = *org.publicFolderTrees[0];
  EXPECT_EQ(tree.name, u"Public Folders");
  EXPECT_EQ(tree.treeType, 1);
  ASSERT_EQ(tree.stores.size(), 1u);
  EXPECT_EQ(tree.stores[0]->name, u"Public Folder Store (EX2003)");
  EXPECT_EQ(tree.stores[0]->folderTree, &tree);
  // Only the first 42 characters are compared: 18 for CN=Public Folders and its comma, 22 for
  // CN=Folder Hierarchies and its comma, and 2 for the CN that follows.
  EXPECT_EQ(tree.distinguishedName.substr(0, 42), u"CN=Public Folders,CN=Folder Hierarchies,CN");
}

TEST_F(BundledLabTest, MailboxesWithTheirDirectoryFields) {
  const std::vector<const Mailbox*> mailboxes = lab_->Mailboxes();
  EXPECT_EQ(mailboxes.size(), 14u);

  const Mailbox* bob = lab_->FindMailbox(u"bob");
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(bob->displayName, u"Bob O'Brien");
  EXPECT_EQ(bob->legacyDn, u"/o=First Organization/ou=First Administrative Group/cn=Recipients/cn=bob");
  EXPECT_EQ(bob->smtpAddress, u"bob@lab.local");
  EXPECT_EQ(bob->identity, u"lab.local/Users/Bob O'Brien");
  EXPECT_EQ(bob->distinguishedName, u"CN=Bob O'Brien,CN=Users,DC=lab,DC=local");
  EXPECT_EQ(bob->recipientTypeDetails, u"UserMailbox");
  // One mailbox can be found by alias, by address in another letter case, and by legacy DN.
  // Pointers are compared, so each lookup must give the very same object.
  EXPECT_EQ(lab_->FindMailbox(u"BOB@LAB.LOCAL"), bob);
  EXPECT_EQ(lab_->FindMailbox(bob->legacyDn), bob);

  EXPECT_EQ(lab_->FindMailbox(u"support")->recipientTypeDetails, u"SharedMailbox");
  const Mailbox* ghost = lab_->FindMailbox(u"ghost");
  // An invalid record is still found by name, but it has no folder tree. Code that walks mailboxes
  // must therefore test root for null before using it.
  ASSERT_NE(ghost, nullptr);
  EXPECT_FALSE(ghost->valid);
  EXPECT_EQ(ghost->root, nullptr);
  const Mailbox* olga = lab_->FindMailbox(u"Olga Østergaard");
  ASSERT_NE(olga, nullptr);
  EXPECT_EQ(olga->database->server->name, u"EX2003");
  EXPECT_EQ(olga->lastName, u"Østergaard");
  // The store's system mailbox lives among the directory's system objects.
  const Mailbox* system = lab_->FindMailbox(u"SystemMailbox{5F9C2D1A-3B4E-4C5D-8E6F-7A8B9C0D1E2F}");
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->database, olga->database);
  EXPECT_EQ(system->distinguishedName,
            u"CN=SystemMailbox{5F9C2D1A-3B4E-4C5D-8E6F-7A8B9C0D1E2F},CN=Microsoft Exchange System Objects,DC=lab,"
            u"DC=local");
  EXPECT_EQ(system->objectClass, (std::vector<std::u16string>{u"top", u"msExchSystemMailbox"}));

  // The address book leaves out the invalid record and the hidden mailbox.
  const AddressBookContainer& gal = lab_->organisation().addressBook[0];
  EXPECT_EQ(gal.name, u"Global Address List");
  // The count shows that entries were left out and the loop shows which: a total of 11 could also
  // come from dropping the wrong records.
  EXPECT_EQ(gal.entries.size(), 11u);
  for (const AddressEntry& entry : gal.entries) {
    EXPECT_NE(entry.displayName, u"Eve Evans");
    EXPECT_NE(entry.displayName, u"Ghost Record");
  }
  EXPECT_EQ(lab_->organisation().addressBook[2].entries[1].objectType, 8);
}

TEST_F(BundledLabTest, FolderTreesWithNestedNonAsciiAndEmptyFolders) {
  const Mailbox* alice = lab_->FindMailbox(u"alice");
  ASSERT_NE(alice, nullptr);
  ASSERT_NE(alice->root, nullptr);
  // The names must come in this order, not only as a set. The position matters elsewhere too:
  // Inbox is the fifth name, and EntryIdsAreStableAcrossLoadsAndUnique takes it as children[4].
  std::vector<std::u16string> top;
  for (const auto& child : alice->root->children) top.push_back(child->displayName);
  EXPECT_EQ(top, (std::vector<std::u16string>{u"Archive", u"Calendar", u"Contacts", u"Deleted Items", u"Inbox",
                                              u"Notes", u"Q1/Q2 Reports", u"Sent Items"}));
  EXPECT_EQ(CountMessages(*alice->root), 10u);

  const Folder* zurich = FolderOf(u"alice", {u"Inbox", u"Projects", u"Zürich Office"});
  ASSERT_NE(zurich, nullptr);
  // The path starts below the mailbox root. Its three parts match three steps up through parent:
  // Projects, Inbox, root.
  EXPECT_EQ(zurich->relativePath, "Inbox/Projects/Zürich Office");
  EXPECT_EQ(zurich->messages.size(), 2u);
  EXPECT_EQ(zurich->parent->parent->parent, alice->root.get());

  const Folder* deleted = FolderOf(u"alice", {u"Deleted Items"});
  ASSERT_NE(deleted, nullptr);
  EXPECT_TRUE(deleted->messages.empty());
  EXPECT_TRUE(deleted->children.empty());
  EXPECT_EQ(deleted->comment, u"An empty folder");
  EXPECT_EQ(FolderOf(u"alice", {u"Calendar"})->containerClass, u"IPF.Appointment");
  EXPECT_EQ(FolderOf(u"alice", {u"Inbox"})->containerClass, u"IPF.Note");
  EXPECT_FALSE(FolderOf(u"alice", {u"Notes"})->hasContainerClass);
  // A slash cannot stand in a file name, so display name and path differ: the path has a dash
  // where the name has the slash.
  EXPECT_EQ(FolderOf(u"alice", {u"Q1/Q2 Reports"})->relativePath, "Q1-Q2 Reports");
  EXPECT_EQ(MessageOf(FolderOf(u"alice", {u"Calendar"}), "0001.eml")->messageClass, u"IPM.Appointment");
}

TEST_F(BundledLabTest, MultipartMessageWithEncodedSubjectAndAttachments) {
  const Message* message = MessageOf(FolderOf(u"alice", {u"Inbox"}), "0002.eml");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->subject, u"Grüße aus München");
  EXPECT_EQ(message->SubjectPrefix(), u"");
  EXPECT_EQ(message->from.name, u"Jürgen Müller");
  EXPECT_EQ(message->from.address, u"juergen@example.de");
  ASSERT_EQ(message->to.size(), 1u);
  EXPECT_EQ(message->DisplayTo(), u"Alice Archer");
  EXPECT_EQ(message->DisplayCc(), u"Bob O'Brien");
  EXPECT_EQ(message->messageClass, u"IPM.Note");
  EXPECT_EQ(message->internetMessageId, u"<gruesse-0002@example.de>");
  // Date: 09:04:30 +0100; the topmost Received: 08:05:09 UTC.
  EXPECT_EQ(UnixFromFileTime(message->submitTime), 1237104270);
  EXPECT_EQ(UnixFromFileTime(message->deliveryTime), 1237104309);
  EXPECT_TRUE(message->hasTextBody);
  EXPECT_FALSE(message->hasHtmlBody);
  ASSERT_EQ(message->attachments.size(), 2u);
  EXPECT_EQ(message->attachments[0].fileName, u"Bericht.pdf");
  EXPECT_EQ(message->attachments[0].mimeType, u"application/pdf");
  EXPECT_EQ(message->attachments[1].fileName, u"Résumé.txt");

  MessageContent content;
  LabStatus status = lab_->ReadMessageContent(*message, &content);
  ASSERT_TRUE(status.ok()) << status.ToString();
  EXPECT_NE(content.textBody.find(u"Schöne Grüße!"), std::u16string::npos);
  ASSERT_EQ(content.attachments.size(), 2u);
  EXPECT_EQ(content.attachments[0].bytes.substr(0, 8), "%PDF-1.4");
  EXPECT_EQ(content.attachments[0].bytes.size(), message->attachments[0].size);
  EXPECT_EQ(content.attachments[1].bytes, "Résumé of Jürgen Müller\nExperience: 12 years\n");
}

TEST_F(BundledLabTest, SubjectPrefixImportanceBodiesAndEncodings) {
  const Folder* inbox = FolderOf(u"alice", {u"Inbox"});
  const Message* reply = MessageOf(inbox, "0003.eml");
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->SubjectPrefix(), u"RE: ");
  EXPECT_EQ(reply->NormalizedSubject(), u"Plan for Q3");
  EXPECT_EQ(reply->importance, kImportanceHigh);
  EXPECT_EQ(reply->DisplayTo(), u"Alice Archer; Bob O'Brien");
  EXPECT_TRUE(reply->hasTextBody);
  EXPECT_TRUE(reply->hasHtmlBody);
  EXPECT_TRUE(reply->attachments.empty());
  EXPECT_EQ(reply->InReplyTo(), u"<plan-q3-0001@lab.local>");
  MessageContent content;
  ASSERT_TRUE(lab_->ReadMessageContent(*reply, &content).ok());
  EXPECT_NE(content.htmlBody.find("<b>good</b>"), std::string::npos);

  const Message* sent = MessageOf(FolderOf(u"alice", {u"Sent Items"}), "0001.eml");
  EXPECT_EQ(sent->importance, kImportanceLow);
  EXPECT_EQ(sent->DisplayBcc(), u"Alice Archer");
  EXPECT_EQ(sent->deliveryTime, sent->submitTime);  // no Received: the Date

  const Folder* zurich = FolderOf(u"alice", {u"Inbox", u"Projects", u"Zürich Office"});
  EXPECT_EQ(MessageOf(zurich, "0001.eml")->subject, u"Café meeting in Zürich");
  EXPECT_EQ(MessageOf(zurich, "0001.eml")->from.name, u"Olga Østergaard");
  // A message with bare line feeds reads as well; "AW: " is a prefix too.
  EXPECT_EQ(MessageOf(zurich, "0002.eml")->SubjectPrefix(), u"AW: ");
  EXPECT_EQ(MessageOf(FolderOf(u"grace", {u"Inbox"}), "0001.eml")->subject, u"Привет из Москвы");
  EXPECT_EQ(MessageOf(FolderOf(u"carol", {u"Inbox"}), "0001.eml")->subject, u"会議の議事録");
}

TEST_F(BundledLabTest, InlineAndEmbeddedAttachments) {
  const Message* logo = MessageOf(FolderOf(u"alice", {u"Inbox", u"Projects"}), "0001.eml");
  ASSERT_NE(logo, nullptr);
  EXPECT_TRUE(logo->hasHtmlBody);
  ASSERT_EQ(logo->attachments.size(), 1u);
  EXPECT_TRUE(logo->attachments[0].inlinePart);
  EXPECT_EQ(logo->attachments[0].contentId, u"logo@lab.local");
  EXPECT_EQ(logo->attachments[0].mimeType, u"image/png");

  const Message* forward = MessageOf(FolderOf(u"alice", {u"Archive", u"2009"}), "0001.eml");
  ASSERT_NE(forward, nullptr);
  EXPECT_EQ(forward->SubjectPrefix(), u"FW: ");
  ASSERT_EQ(forward->attachments.size(), 1u);
  EXPECT_TRUE(forward->attachments[0].embeddedMessage);
  EXPECT_EQ(forward->attachments[0].fileName, u"Original notes.eml");
  MessageContent content;
  ASSERT_TRUE(lab_->ReadMessageContent(*forward, &content).ok());
  ASSERT_EQ(content.attachments.size(), 1u);
  ASSERT_NE(content.attachments[0].message, nullptr);
  EXPECT_EQ(content.attachments[0].message->properties.subject, u"Original notes");
  EXPECT_EQ(content.attachments[0].message->properties.from.name, u"Carol Chen");
  EXPECT_NE(content.attachments[0].message->content.textBody.find(u"original notes"), std::u16string::npos);
}

TEST_F(BundledLabTest, LargeMessage) {
  const Message* big = MessageOf(FolderOf(u"carol", {u"Inbox"}), "0002.eml");
  ASSERT_NE(big, nullptr);
  EXPECT_GT(big->size, 3000000u);
  ASSERT_EQ(big->attachments.size(), 1u);
  EXPECT_EQ(big->attachments[0].fileName, u"sensors.csv");
  EXPECT_GT(big->attachments[0].size, 2000000u);
  std::string bytes;
  ASSERT_TRUE(lab_->ReadMessageBytes(*big, &bytes).ok());
  EXPECT_EQ(bytes.size(), big->size);
}

TEST_F(BundledLabTest, EntryIdsAreStableAcrossLoadsAndUnique) {
  std::unique_ptr<Lab> again;
  Lab::Options options;
  options.statePath = state_.path();
  ASSERT_TRUE(Lab::Load(vqtest::BundledLabPath(), options, &again).ok());

  std::set<EntryId> seen;
  size_t compared = 0;
  const std::vector<const Mailbox*> first = lab_->Mailboxes();
  const std::vector<const Mailbox*> second = again->Mailboxes();
  ASSERT_EQ(first.size(), second.size());
  std::function<void(const Folder&, const Folder&)> compare = [&](const Folder& a, const Folder& b) {
    EXPECT_EQ(a.entryId, b.entryId);
    EXPECT_TRUE(seen.insert(a.entryId).second);
    EXPECT_EQ(lab_->FindFolder(a.entryId), &a);
    // Each kind is found only as itself, and only by its whole id.
    EXPECT_EQ(lab_->FindMessage(a.entryId), nullptr);
    EXPECT_EQ(lab_->FindFolder(EntryId(a.entryId.begin(), a.entryId.end() - 1)), nullptr);
    ASSERT_EQ(a.messages.size(), b.messages.size());
    for (size_t i = 0; i < a.messages.size(); ++i) {
      EXPECT_EQ(a.messages[i]->entryId, b.messages[i]->entryId);
      EXPECT_EQ(a.messages[i]->contentHash, b.messages[i]->contentHash);
      EXPECT_TRUE(seen.insert(a.messages[i]->entryId).second);
      EXPECT_EQ(lab_->FindMessage(a.messages[i]->entryId), a.messages[i].get());
      EXPECT_EQ(lab_->FindFolder(a.messages[i]->entryId), nullptr);
      ++compared;
    }
    ASSERT_EQ(a.children.size(), b.children.size());
    for (size_t i = 0; i < a.children.size(); ++i) compare(*a.children[i], *b.children[i]);
  };
  for (size_t i = 0; i < first.size(); ++i) {
    if (first[i]->root) compare(*first[i]->root, *second[i]->root);
  }
  EXPECT_EQ(compared, 23u);

  // The id carries the mailbox and the kind.
  const Message* message = lab_->FindMailbox(u"alice")->root->children[4]->messages[0].get();
  Guid mailbox;
  EntryKind kind;
  ASSERT_TRUE(ParseEntryId(message->entryId, &mailbox, &kind));
  EXPECT_EQ(mailbox, lab_->FindMailbox(u"alice")->guid);
  EXPECT_EQ(kind, EntryKind::kMessage);
  EXPECT_EQ(message->entryId.size(), kEntryIdSize);
}

TEST(CurrentLabTest, FindsTheBundledLabBesideTheBinaries) {
  const char* saved = std::getenv("VQ_LAB");
  std::string savedValue = saved ? saved : "";
  ::unsetenv("VQ_LAB");
  vqtest::TestFolder state;
  ::setenv("VQ_LAB_STATE", state.path().c_str(), 1);
  CurrentLab::Set(nullptr);
  LabStatus status;
  std::shared_ptr<Lab> lab = CurrentLab::Get(&status);
  ASSERT_TRUE(status.ok()) << status.ToString();
  ASSERT_NE(lab, nullptr);
  EXPECT_EQ(lab->localServer().name, u"EX2010");
  EXPECT_EQ(CurrentLab::Get().get(), lab.get());

  // VQ_LAB names another lab; a failed load reports and is tried again.
  ::setenv("VQ_LAB", (state.path() + "/none").c_str(), 1);
  CurrentLab::Set(nullptr);
  EXPECT_EQ(CurrentLab::Get(&status), nullptr);
  EXPECT_EQ(status.file(), "lab.json");
  CurrentLab::Set(nullptr);
  ::unsetenv("VQ_LAB_STATE");
  if (saved)
    ::setenv("VQ_LAB", savedValue.c_str(), 1);
  else
    ::unsetenv("VQ_LAB");
}

TEST(LabIdentityTest, GuidTextRoundTripAndNameBasedGuids) {
  Guid guid;
  ASSERT_TRUE(Guid::Parse(u"{9B8A7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D}", &guid));
  EXPECT_EQ(guid.bytes[0], 0x6D);  // Data1 is stored little-endian
  // Byte order changes only in the first three groups. They fill bytes 0 to 7, so byte 8 starts
  // the fourth group and holds 8C, in the order written.
  EXPECT_EQ(guid.bytes[8], 0x8C);
  EXPECT_EQ(guid.ToString(), u"9b8a7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d");
  EXPECT_EQ(guid.ToString(true), u"{9b8a7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d}");
  // The last group is one digit short, and the next text has a plus sign in place of the first
  // hyphen: length and separators both count.
  EXPECT_FALSE(Guid::Parse(u"9b8a7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6", &guid));
  EXPECT_FALSE(Guid::Parse(u"9b8a7c6d+5e4f-4a3b-8c2d-1e0f9a8b7c6d", &guid));

  const Guid a = Guid::FromName("database", u"CN=DB01");
  EXPECT_EQ(a, Guid::FromName("database", u"CN=DB01"));
  EXPECT_NE(a, Guid::FromName("database", u"CN=DB02"));
  // Eight digits, a hyphen, four digits and a hyphen take places 0 to 13, so place 14 is the first
  // digit of the third group, where a GUID holds its version.
  EXPECT_EQ(a.ToString()[14], u'3');  // version 3
}

}  // namespace
