// The lab model: one simulated Exchange organisation, as the Exchange-side
// stand-ins (MAPI, EWS, the PowerShell runner, CDOEXM and the directory, WMI,
// the cluster API, the ESE backup client, the registry) see it.
//
// The objects are plain data owned by their parents through unique_ptr, so a
// pointer to any of them stays valid while the lab lives. Texts are UTF-16
// (a message's kept compact, CompactText.h); file-system paths are UTF-8.
// Lab::Load builds them from lab.json and the mail folder (see
// Platform/Lab/README.md for the file format).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Lab/CompactList.h"
#include "Platform/Lab/CompactText.h"
#include "Platform/Lab/LabIdentity.h"
#include "Platform/Lab/ModelArena.h"
#include "Platform/Lab/SharedText.h"

namespace vq::lab {

struct Server;
struct StorageGroup;
struct Database;
struct Mailbox;
struct Folder;
struct PublicFolderTree;

// 100-nanosecond intervals since 1601-01-01 00:00 UTC (a Windows FILETIME).
typedef uint64_t FileTime;

// A directory attribute of a storage group, database or folder tree (the
// CDOEXM Fields of the "extended data"): a text, an integer or a boolean.
struct DirectoryAttribute {
  enum class Type { kText, kInteger, kBoolean };
  std::u16string name;
  Type type = Type::kText;
  std::u16string text;
  int64_t integer = 0;
  bool boolean = false;
};

// A registry value of the simulated machine.
struct RegistryValue {
  enum class Type { kString, kDword };
  std::u16string name;
  Type type = Type::kString;
  std::u16string text;
  uint32_t dword = 0;
};

struct RegistryKey {
  std::u16string path;  // "HKEY_LOCAL_MACHINE\SYSTEM\...", compared without regard to case
  std::vector<RegistryValue> values;
};

struct EnvironmentVariable {
  std::u16string name;
  std::u16string value;
};

// Cluster resource states as the cluster API reports them.
enum : int32_t {
  kResourceOnline = 2,
  kResourceOffline = 3,
  kResourceFailed = 4,
  kResourceOnlinePending = 0x81,
  kResourceOfflinePending = 0x82,
};

// What OnlineClusterResource (or OfflineClusterResource) does with a resource.
struct StateChange {
  enum class Mode { kImmediate, kPending, kFail };
  Mode mode = Mode::kPending;
  // kPending: the state read (GetClusterResourceState) that first shows the
  // target state, counted from 1 after the call; 0 = it stays pending.
  int32_t atPoll = 1;
  // kFail: the error the call returns.
  uint32_t error = 5023;  // ERROR_INVALID_STATE
};

struct ClusterResource {
  std::u16string name;
  std::u16string type;  // "Microsoft Exchange database instance", "Network Name", ...
  int32_t state = kResourceOnline;
  std::u16string ownerNode;
  std::u16string group;
  std::vector<std::u16string> dependencies;  // names of resources this one depends on
  std::vector<RegistryValue> parameters;     // values of the resource's "Parameters" key
  StateChange online;
  StateChange offline;
};

struct Cluster {
  std::u16string name;
  std::u16string localNode;  // this computer's node
  std::vector<std::u16string> nodes;
  std::vector<ClusterResource> resources;  // enumeration order
};

// The PowerShell runner of the simulated machine (IsReady, GetLastResult).
struct RunnerInfo {
  bool available = true;  // the runner's COM server can be created
  bool ready = true;
  uint32_t lastResult = 0;  // HRESULT answered when not ready
};

// A .NET runtime installed on the computer, by its version text.
struct DotNetRuntime {
  std::u16string version;  // "v4.0.30319"
  bool loadable = true;    // false: installed, but it cannot be loaded into the process
};

// The computer that the Exchange server runs on (for a cluster: this node).
struct Host {
  std::u16string computerName;            // NetBIOS name, at most 15 characters
  std::vector<std::u16string> addresses;  // IPv4 addresses of the computer ("10.0.0.12")
  std::vector<RegistryKey> registry;
  std::vector<EnvironmentVariable> environment;
  // Library files present on the machine (Windows paths); loading one of them
  // loads the module of the same base name beside the binaries.
  std::vector<std::u16string> files;
  // Node names the ESE backup client lists, in chain order below its root.
  std::vector<std::u16string> backupNodes;
  uint32_t backupNodesResult = 0;  // HRESULT of HrESEBackupRestoreGetNodes
  RunnerInfo runner;
  int32_t wmiServerType = -1;  // Type of the Exchange 2003 WMI provider; -1: no provider
  // The .NET runtimes installed, in lab.json order; the first that supports
  // the newer hosting interface decides whether mscoree offers it.
  std::vector<DotNetRuntime> dotNetRuntimes;
  bool managedEwsAdapter = false;    // the managed EWS adapter assembly is installed
  bool comEwsAdapter = false;        // the EWS COM adapter is registered
  std::unique_ptr<Cluster> cluster;  // null: not clustered
};

// An account that the server's Exchange Web Services accept; it may open
// every mailbox of the organisation (impersonation).
struct EwsAccount {
  std::u16string domain;       // compared without regard to case
  std::u16string user;         // compared without regard to case
  std::string passwordSha256;  // SHA-256 of the password's UTF-16LE bytes, lower-case hex
};

// The Exchange Web Services endpoint of a server.
struct EwsService {
  std::u16string url;  // "https://ex2016.lab.local/EWS/Exchange.asmx", compared without regard to case
  std::vector<EwsAccount> accounts;
};

enum class ServerLayout {
  kStorageGroups,  // Exchange 2003 and 2007: databases inside storage groups
  kDatabases,      // Exchange 2010 and later: databases directly under the server
};

struct Server {
  std::u16string name;               // NetBIOS-style server name ("EX2007")
  std::u16string domain;             // DNS domain ("lab.local")
  std::u16string fqdn;               // name "." domain
  std::u16string identity;           // the shell's Identity
  std::u16string distinguishedName;  // "CN=EX2007,CN=Servers,CN=<admin group>,..."
  std::u16string legacyDn;           // "/o=.../ou=.../cn=Configuration/cn=Servers/cn=EX2007"
  std::u16string versionText;        // AdminDisplayVersion / ExchangeVersion
  int32_t versionMajor = 0;
  int32_t versionMinor = 0;
  std::u16string build;          // the text after "Build " up to ')' or ':'
  std::u16string edition;        // "Enterprise", "Standard", ...
  bool mailboxRole = true;       // IsMailboxServer
  bool clientAccessRole = true;  // IsClientAccessServer
  std::u16string dataPath;       // DataPath
  std::u16string exchangeInstallPath;
  bool managementShell = true;  // reached through the shell (false: CDOEXM)
  ServerLayout layout = ServerLayout::kDatabases;
  std::vector<std::unique_ptr<StorageGroup>> storageGroups;  // kStorageGroups
  std::vector<std::unique_ptr<Database>> databases;          // kDatabases
  Host host;
  std::unique_ptr<EwsService> ews;  // null: the server offers no Exchange Web Services
};

struct StorageGroup {
  Server* server = nullptr;
  std::u16string name;
  std::u16string identity;           // "EX2007\First Storage Group"
  std::u16string distinguishedName;  // "CN=<name>,CN=InformationStore,<server DN>"
  Guid guid;
  std::u16string logFolderPath;
  std::u16string systemFolderPath;
  std::u16string logFilePrefix;  // "E00"
  std::u16string replicated;     // "None", "Local", "Remote", ...
  // SummaryCopyStatus of Get-StorageGroupCopyStatus ("Healthy", "Suspended",
  // ...); empty for a group that is not replicated.
  std::u16string copyStatus;
  bool recovery = false;
  std::vector<std::unique_ptr<Database>> databases;  // mailbox and public
  std::vector<DirectoryAttribute> attributes;
};

enum class DatabaseKind { kMailbox, kPublic };

// A passive copy of a replicated database: Get-MailboxDatabaseCopyStatus
// lists the active copy (on the database's active server) and these, each as
// "<database>\<server>".
struct DatabaseCopy {
  std::u16string server;
  std::u16string status;  // "Healthy", "Suspended", "Failed", ...
};

struct Database {
  Server* server = nullptr;              // the server that lists it
  StorageGroup* storageGroup = nullptr;  // null for databases directly under the server
  DatabaseKind kind = DatabaseKind::kMailbox;
  std::u16string name;
  std::u16string identity;  // "EX2007\SG\DB" or the name (2010 and later)
  std::u16string distinguishedName;
  Guid guid;
  std::u16string activeServer;  // the shell's Server: where the active copy is
  std::u16string edbFilePath;
  std::u16string secondPath;  // the streaming (.stm) file of Exchange 2003
  std::u16string logFolderPath;
  std::u16string logFilePrefix;
  std::u16string objectCategory;   // "<domain>/Configuration/Schema/ms-Exch-Private-MDB"
  std::u16string replicationType;  // "None", "Remote"
  std::vector<DatabaseCopy> passiveCopies;
  bool mounted = true;
  bool recovery = false;
  bool allowFileRestore = false;
  // Mailbox database: its default public folder database (may be on another server).
  Database* publicDatabase = nullptr;
  // Public database: its public folder tree.
  PublicFolderTree* folderTree = nullptr;
  std::vector<std::unique_ptr<Mailbox>> mailboxes;
  std::vector<DirectoryAttribute> attributes;
};

struct PublicFolderTree {
  std::u16string name;
  std::u16string distinguishedName;  // "CN=<name>,CN=Folder Hierarchies,<admin group DN>"
  Guid guid;
  int32_t treeType = 0;
  std::vector<Database*> stores;  // the public databases that contain the tree
  std::vector<DirectoryAttribute> attributes;
};

struct Mailbox {
  Database* database = nullptr;
  std::u16string alias;  // also the folder name under mail/
  std::u16string displayName;
  std::u16string firstName;
  std::u16string lastName;
  std::u16string legacyDn;     // "/o=<org>/ou=<admin group>/cn=Recipients/cn=<alias>"
  std::u16string smtpAddress;  // WindowsEmailAddress / PrimarySmtpAddress
  std::u16string userPrincipalName;
  std::u16string samAccountName;
  std::u16string organizationalUnit;  // "Users"
  std::u16string identity;            // "<domain>/<ou>/<display name>"
  // "CN=<display name>,CN=Users,DC=lab,DC=local"; a system mailbox sits below
  // "CN=Microsoft Exchange System Objects,DC=lab,DC=local".
  std::u16string distinguishedName;
  std::u16string recipientTypeDetails;  // "UserMailbox", "SharedMailbox", ...
  std::vector<std::u16string> objectClass;
  std::u16string useOab;  // msExchUseOAB
  Guid guid;
  bool valid = true;  // the shell's IsValid
  bool hiddenFromAddressBook = false;
  bool disconnected = false;     // listed by Get-MailboxStatistics with a DisconnectDate
  std::unique_ptr<Folder> root;  // the IPM subtree; null without a mail folder
};

// One recipient or sender: display name and SMTP address.
struct Address {
  CompactText name;
  CompactText address;
};

struct AttachmentInfo {
  CompactText fileName;          // decoded file name; may be empty
  CompactText mimeType;          // "application/pdf"
  CompactText contentId;         // without angle brackets
  uint64_t size = 0;             // decoded bytes
  bool inlinePart = false;       // Content-Disposition inline (or none) with a Content-ID
  bool embeddedMessage = false;  // a message/rfc822 part
};

enum : int32_t { kImportanceLow = 0, kImportanceNormal = 1, kImportanceHigh = 2 };

// A pointer that owns its object and copies it along with itself.
template <typename T>
class OwnedCopy : public std::unique_ptr<T> {
 public:
  OwnedCopy() = default;
  OwnedCopy(std::unique_ptr<T> object) : std::unique_ptr<T>(std::move(object)) {}  // NOLINT: takes it over
  OwnedCopy(const OwnedCopy& other) : std::unique_ptr<T>(other ? std::make_unique<T>(*other) : nullptr) {}
  OwnedCopy(OwnedCopy&&) noexcept = default;
  OwnedCopy& operator=(const OwnedCopy& other) {
    if (this != &other) this->reset(other ? new T(*other) : nullptr);
    return *this;
  }
  OwnedCopy& operator=(OwnedCopy&&) noexcept = default;
};

// What few messages have, kept out of line (Message::rare).
struct MessageRarities {
  Address sender;  // Sender when it differs from From
  CompactList<Address> bcc;
  CompactList<Address> replyTo;
  CompactText inReplyTo;
  CompactText references;
  // Why the file cannot be read as a message ("mail/a/Inbox/x.eml: empty
  // file, ..."); empty for a readable one. An unreadable file is listed
  // with its path below the mailbox folder as subject; its content fails.
  std::string unreadable;

  // In the arena the thread names, else on the heap (ModelArena.h).
  static void* operator new(size_t bytes) { return ModelArena::AllocateBlock(bytes); }
  static void operator delete(void* block) noexcept { ModelArena::FreeBlock(block); }
};

// A message as the stand-ins list it: the properties read from the .eml
// headers and MIME structure. The header block, bodies and attachment bytes
// are read on demand (Lab::ReadMessageContent). A lab holds many of them:
// what most messages lack is kept out of line, the message class once per
// value, its texts and lists compact (CompactText.h, CompactList.h). A copy holds blocks of its own.
// A message made with new, and its blocks, lie in the arena the thread
// names (ModelArena.h), else on the heap.
struct Message {
  Folder* folder = nullptr;
  std::string fileName;  // "0001.eml"
  InlineEntryId entryId;
  Md5Digest contentHash{};  // MD5 of the file's bytes (a change key)
  uint64_t size = 0;        // the file's size in bytes
  CompactText subject;      // the whole decoded Subject
  Address from;             // From (first address)
  CompactList<Address> to;
  CompactList<Address> cc;
  FileTime submitTime = 0;    // Date; 0 when absent
  FileTime deliveryTime = 0;  // the topmost Received, else Date, else the file's time
  // When the content last changed (MailIndex.h): the delivery time until it
  // does; 0 for an embedded message.
  FileTime modificationTime = 0;
  SharedText messageClass{u"IPM.Note"};  // X-Lab-Message-Class, else "IPM.Note"
  CompactText internetMessageId;
  int32_t importance = kImportanceNormal;
  uint8_t subjectPrefixLength = 0;  // of the prefix that begins the subject ("RE: ": 4)
  bool hasTextBody = false;
  bool hasHtmlBody = false;
  CompactList<AttachmentInfo> attachments;
  OwnedCopy<MessageRarities> rare;  // null: none of them

  // Below the mailbox folder: "Inbox/0001.eml"; empty for an embedded
  // message.
  std::string RelativePath() const;
  // On disk: the folder's path and the file name; empty for an embedded
  // message.
  std::string FilePath() const;
  // "RE: " when the subject has one, else empty; the subject without it.
  std::u16string SubjectPrefix() const { return subject.substr(0, subjectPrefixLength); }
  std::u16string NormalizedSubject() const { return subject.substr(subjectPrefixLength); }
  // Sender, else From.
  const Address& Sender() const {
    return rare && !(rare->sender.name.empty() && rare->sender.address.empty()) ? rare->sender : from;
  }
  const CompactList<Address>& Bcc() const { return rare ? rare->bcc : None().bcc; }
  const CompactList<Address>& ReplyTo() const { return rare ? rare->replyTo : None().replyTo; }
  const CompactText& InReplyTo() const { return rare ? rare->inReplyTo : None().inReplyTo; }
  const CompactText& References() const { return rare ? rare->references : None().references; }
  const std::string& Unreadable() const { return rare ? rare->unreadable : None().unreadable; }
  // The rare fields to fill in, made when first asked for.
  MessageRarities& Rare() {
    if (!rare) rare = std::make_unique<MessageRarities>();
    return *rare;
  }
  // The names (else the addresses) of a list joined by "; ".
  std::u16string DisplayTo() const;
  std::u16string DisplayCc() const;
  std::u16string DisplayBcc() const;

  static void* operator new(size_t bytes) { return ModelArena::AllocateBlock(bytes); }
  static void operator delete(void* block) noexcept { ModelArena::FreeBlock(block); }

 private:
  static const MessageRarities& None();
};

struct Folder {
  Mailbox* mailbox = nullptr;
  Folder* parent = nullptr;                // null for the IPM subtree root
  std::u16string displayName;              // the folder name, or folder.json "displayName"
  SharedText containerClass{u"IPF.Note"};  // unless folder.json says otherwise
  bool hasContainerClass = true;           // false: the folder has no container class at all
  std::u16string comment;
  std::string relativePath;  // below the mailbox folder: "Inbox/Projects"; "" for the root
  std::string rootPath;      // on disk, of a mailbox's root only (FolderPath())
  EntryId entryId;
  std::vector<std::unique_ptr<Folder>> children;   // by name on disk
  std::vector<std::unique_ptr<Message>> messages;  // by file name

  uint64_t TotalMessageSize() const;
  // On disk: the mailbox folder and the path below it.
  std::string FolderPath() const;
};

// One row of an address-book container.
struct AddressEntry {
  std::u16string displayName;
  std::u16string emailAddress;  // the Exchange address (legacy DN) of mailboxes
  std::u16string smtpAddress;
  int32_t objectType = 6;  // MAPI_MAILUSER 6, MAPI_DISTLIST 8
  const Mailbox* mailbox = nullptr;
};

struct AddressBookContainer {
  std::u16string name;
  std::vector<AddressEntry> entries;
  bool allMailboxes = false;  // lists every valid mailbox not hidden from it
};

struct Organisation {
  std::u16string name;                 // "First Organization"
  std::u16string legacyDn;             // "/o=First Organization"
  std::u16string domain;               // "lab.local"
  std::u16string domainDn;             // "DC=lab,DC=local"
  std::u16string netbiosDomain;        // "LAB"
  std::u16string administrativeGroup;  // "First Administrative Group"
  std::u16string administrativeGroupDn;
  std::u16string configurationDn;  // "CN=Configuration,DC=lab,DC=local"
  std::u16string directoryServer;  // "dc1.lab.local"
  std::vector<std::unique_ptr<Server>> servers;
  std::vector<std::unique_ptr<PublicFolderTree>> publicFolderTrees;
  std::vector<AddressBookContainer> addressBook;
};

}  // namespace vq::lab
