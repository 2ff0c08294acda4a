#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/CDOEXProcWrapper.h"

#include <new>
#include <utility>

#include "ExchangeBackup/ExchangeAdmin/CDOExData.h"
#include "ExchangeBackup/ExchangeAdmin/QuoteForCommand.h"
#include "ExchangeBackup/LeBytes.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/AffairRequestor.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Win32/CriticalSection.h"
#include "Platform/Win32/SecureWipe.h"
#include "Platform/Win32/UserName.h"
#include "Platform/Win32/WideFormat.h"

using namespace CDOEXProc;

namespace CDOEXProcWrapper {
namespace {

constexpr int kImpersonationMajorVersion = 14;

// True when none of the names and identities holds a control character. They
// are checked whole here: the request takes them as C strings, which would
// end at a NUL and send the name before it.
bool Sendable(std::initializer_list<std::u16string_view> texts) {
  for (std::u16string_view text : texts) {
    if (HoldsControlCharacter(text)) return false;
  }
  return true;
}

// A node read from a reply, held until a list takes it: a node that does not
// parse is released when its holder goes.
template <class Node>
using Owned = vq::com::ComPtr<Node>;

// A new node with its first reference; empty when memory is short.
template <class Node, class Parent>
Owned<Node> MakeNode(Parent* parent) {
  return Owned<Node>::Adopt(new (std::nothrow) Node(parent));
}

// Reads one object of a reply: its own fields, then its record.
void ReadGroup(CCDOExSGWrapper& group, CDOEXData::WideStream& stream) {
  group.ReadFrom(stream);
  group.GetRecord()->ReadFrom(stream);
}

template <class Database>
void ReadDatabase(Database& database, CDOEXData::WideStream& stream) {
  database.ReadFrom(stream);
  database.GetRecord()->ReadFrom(stream);
}

void ReadPerson(CCDOExMailboxPerson& person, CDOEXData::WideStream& stream) {
  person.ReadFrom(stream);
  person.record.ReadFrom(stream);
}

std::u16string IdentityOf(CCDOExPDBProc* database) { return database ? database->Identity() : std::u16string(); }

// Sends a request that makes an object on the server and reads that object
// from the reply into make()'s new one through read. Null when the request
// fails, the object cannot be made or the reply does not parse.
template <class Request, class Make, class Read>
auto ReadCreated(Request& request, Make make, Read read) {
  using Result = decltype(make());
  const BYTE* payload = nullptr;
  DWORD size = 0;
  if (request.SendRequest(&payload, &size) < 0) return Result{};
  Result object = make();
  if (!object) return Result{};
  try {
    CDOEXData::WideStream stream = RecordStream(payload, size);
    read(*object.Get(), stream);
    return object;
  } catch (...) {
    return Result{};
  }
}

}  // namespace

// Copies the text, so the stream does not depend on the reply block afterwards. Bytes are taken in
// pairs and an odd last byte is dropped: 5 bytes give 2 units, and 0 or 1 byte gives an empty
// stream.
CDOEXData::WideStream RecordStream(const BYTE* records, DWORD size) {
  std::u16string text;
  text.reserve(size / 2);
  for (DWORD i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(vq::LoadU16(records, i)));
  return CDOEXData::WideStream(std::move(text));
}

// --- manager ---

CCDOExMWrapper::CCDOExMWrapper() : CCDOExManager(false, false) {}

CCDOExMWrapper::~CCDOExMWrapper() {
  // A connect that failed part-way keeps what it read in the lists; they are
  // released here, since the base releases its lists only once loaded.
  if (!loaded_) {
    loaded_ = true;
    ReleaseAll();
  }
}

bool CCDOExMWrapper::Connect(std::u16string serverName, std::u16string adminName, std::u16string adminPassword,
                             bool GetOrg, bool GetExtendData, bool GetMailbox) {
  // This copy of the password is wiped however the connect ends.
  VqWipeOnExit<std::u16string> wipePassword(&adminPassword);
  // A connected proxy answers from its tree, as the manager in the process
  // does; a retry after a failed connect starts from empty lists.
  if (loaded_) return true;
  if (!Sendable({serverName, adminName})) return false;
  loaded_ = true;
  ReleaseAll();
  AffairRequestor::Connect2Exchage request(serverName.c_str(), adminName.c_str(), adminPassword.c_str(), GetOrg,
                                           GetExtendData, GetMailbox);
  const BYTE* records = nullptr;
  DWORD size = 0, groups = 0, mailboxDatabases = 0, publicDatabases = 0;
  if (request.ReadConnectReply(&records, &size, &groups, &mailboxDatabases, &publicDatabases) < 0) return false;
  loaded_ = true;
  CDOEXData::WideStream stream = RecordStream(records, size);
  try {
    ReadFrom(stream);
    serverRecord_.ReadFrom(stream);
    // Every step must succeed: one failed database fails the connect, even
    // when later ones connect.
    bool allConnected = true;
    if (versionMode_ < 1) {
      for (DWORD i = 0; i < groups && allConnected; ++i) {
        Owned<CCDOExSGWrapper> read = MakeNode<CCDOExSGWrapper>(this);
        if (!read) continue;
        ReadGroup(*read.Get(), stream);
        CCDOExSGWrapper* group = read.Detach();
        {
          CVqAutoLock guard(groupLock_);
          groups_.push_back(group);
        }
        allConnected = group->ConnectSG();
      }
    } else {
      for (DWORD i = 0; i < mailboxDatabases; ++i) {
        Owned<CCDOExMDBWrapper> read = MakeNode<CCDOExMDBWrapper>(static_cast<CCDOExManager*>(this));
        if (!read) continue;
        ReadDatabase(*read.Get(), stream);
        CCDOExMDBWrapper* database = read.Detach();
        {
          CVqAutoLock guard(mailboxLock_);
          mailboxDatabases_.push_back(database);
        }
        if (!database->ConnectMDB()) allConnected = false;
      }
      for (DWORD i = 0; i < publicDatabases && allConnected; ++i) {
        Owned<CCDOExPDBWrapper> read = MakeNode<CCDOExPDBWrapper>(static_cast<CCDOExManager*>(this));
        if (!read) continue;
        ReadDatabase(*read.Get(), stream);
        CVqAutoLock guard(publicLock_);
        publicDatabases_.push_back(read.Detach());
      }
    }
    loaded_ = loaded_ && allConnected;
  } catch (...) {
    loaded_ = false;
  }
  return loaded_;
}

void CCDOExMWrapper::GrantImpersonation(const std::u16string& user) {
  const std::u16string& version = serverRecord_.value;
  int major = 0;
  std::u16string::size_type at = version.rfind(u"Version ", 0) == 0 ? 8 : std::u16string::npos;
  if (at != std::u16string::npos) {
    while (at < version.size() && version[at] >= u'0' && version[at] <= u'9') {
      // The text comes from the tool: a long run of digits must not overflow.
      if (major < kImpersonationMajorVersion) major = major * 10 + (version[at] - u'0');
      ++at;
    }
  }
  if (major < kImpersonationMajorVersion && !version.empty()) return;
  if (!Sendable({user})) return;
  char16_t name[MAX_PATH] = {};
  if (!user.empty()) {
    VqWcsCopy(name, MAX_PATH, user.c_str());
  } else {
    DWORD length = MAX_PATH;
    if (!GetUserNameW(name, &length)) name[0] = 0;
  }
  AffairRequestor::GrantImperson request(name);
  const BYTE* payload = nullptr;
  DWORD size = 0;
  request.SendRequest(&payload, &size);
}

CCDOExStoreGroup* CCDOExMWrapper::CreateStoreGroup(std::u16string name) {
  if (!Sendable({name})) return nullptr;
  AffairRequestor::CreateStoreGroup request(name.c_str());
  Owned<CCDOExSGWrapper> group = ReadCreated(
      request, [this] { return MakeNode<CCDOExSGWrapper>(this); }, ReadGroup);
  if (!group) return nullptr;
  CVqAutoLock guard(groupLock_);
  groups_.push_back(group.Get());
  group->AddRef();
  return group.Detach();
}

CCDOExMDBProc* CCDOExMWrapper::CreateMDB(std::u16string name, CCDOExPDBProc* publicDatabase) {
  if (!Sendable({name, IdentityOf(publicDatabase)})) return nullptr;
  AffairRequestor::CreateMDB request(name.c_str(), IdentityOf(publicDatabase).c_str(), nullptr);
  Owned<CCDOExMDBWrapper> database = ReadCreated(
      request, [this] { return MakeNode<CCDOExMDBWrapper>(static_cast<CCDOExManager*>(this)); },
      ReadDatabase<CCDOExMDBWrapper>);
  if (!database) return nullptr;
  CVqAutoLock guard(mailboxLock_);
  mailboxDatabases_.push_back(database.Get());
  database->AddRef();
  return database.Detach();
}

CCDOExPDBProc* CCDOExMWrapper::CreatePDB(std::u16string name) {
  if (!Sendable({name})) return nullptr;
  AffairRequestor::CreatePDB request(name.c_str());
  Owned<CCDOExPDBWrapper> database = ReadCreated(
      request, [this] { return MakeNode<CCDOExPDBWrapper>(static_cast<CCDOExManager*>(this)); },
      ReadDatabase<CCDOExPDBWrapper>);
  if (!database) return nullptr;
  CVqAutoLock guard(publicLock_);
  publicDatabases_.push_back(database.Get());
  database->AddRef();
  return database.Detach();
}

// --- storage group ---

CCDOExSGWrapper::CCDOExSGWrapper(CCDOExManager* manager) : CCDOExStoreGroup(manager, nullptr) {}

CCDOExSGWrapper::~CCDOExSGWrapper() = default;

bool CCDOExSGWrapper::ConnectSG() {
  if (!Sendable({Identity()})) return false;
  AffairRequestor::ConnectWrapperSG request(Identity().c_str());
  const BYTE* records = nullptr;
  DWORD size = 0, mailboxDatabases = 0, publicDatabases = 0;
  if (request.ReadReplyHeader2(&records, &size, &mailboxDatabases, &publicDatabases) < 0) return false;
  SetBound(true);
  CDOEXData::WideStream stream = RecordStream(records, size);
  try {
    bool allConnected = true;
    for (DWORD i = 0; i < mailboxDatabases; ++i) {
      Owned<CCDOExMDBWrapper> read = MakeNode<CCDOExMDBWrapper>(static_cast<CCDOExStoreGroup*>(this));
      if (!read) continue;
      ReadDatabase(*read.Get(), stream);
      CCDOExMDBWrapper* database = read.Detach();
      AddDatabase(database);
      if (!database->ConnectMDB()) allConnected = false;
    }
    for (DWORD i = 0; i < publicDatabases && allConnected; ++i) {
      Owned<CCDOExPDBWrapper> read = MakeNode<CCDOExPDBWrapper>(static_cast<CCDOExStoreGroup*>(this));
      if (!read) continue;
      ReadDatabase(*read.Get(), stream);
      AddPublicDatabase(read.Detach());
    }
    SetBound(allConnected);
  } catch (...) {
    SetBound(false);
  }
  return IsBound();
}

CCDOExMDBProc* CCDOExSGWrapper::CreateMDB(const std::u16string& name, CCDOExPDBProc* publicDatabase) {
  if (!Sendable({Identity(), name, IdentityOf(publicDatabase)})) return nullptr;
  AffairRequestor::CreateMailBoxStoreDB request(Identity().c_str(), name.c_str(), IdentityOf(publicDatabase).c_str());
  Owned<CCDOExMDBWrapper> database = ReadCreated(
      request, [this] { return MakeNode<CCDOExMDBWrapper>(static_cast<CCDOExStoreGroup*>(this)); },
      ReadDatabase<CCDOExMDBWrapper>);
  if (!database) return nullptr;
  AddDatabase(database.Get());
  database->AddRef();
  return database.Detach();
}

// --- mailbox database ---

CCDOExMDBWrapper::CCDOExMDBWrapper(CCDOExManager* manager) : CCDOExMDBProc(manager, nullptr) {}

CCDOExMDBWrapper::CCDOExMDBWrapper(CCDOExStoreGroup* group) : CCDOExMDBProc(group, nullptr) {}

CCDOExMDBWrapper::~CCDOExMDBWrapper() = default;

std::u16string CCDOExMDBWrapper::GroupIdentity() const {
  return OwningGroup() ? OwningGroup()->Identity() : std::u16string();
}

bool CCDOExMDBWrapper::ConnectMDB() {
  if (!Sendable({Identity(), GroupIdentity()})) return false;
  AffairRequestor::ConnectWrapperMDB request(Identity().c_str(), GroupIdentity().c_str());
  const BYTE* records = nullptr;
  DWORD size = 0, persons = 0;
  if (request.ReadReplyHeader1(&records, &size, &persons) < 0) return false;
  SetBound(true);
  CDOEXData::WideStream stream = RecordStream(records, size);
  try {
    for (DWORD i = 0; i < persons; ++i) {
      Owned<CCDOExPWrapper<CCDOExMDBWrapper>> person = MakeNode<CCDOExPWrapper<CCDOExMDBWrapper>>(this);
      if (!person) continue;
      ReadPerson(*person.Get(), stream);
      AddPerson(person.Detach());
    }
  } catch (...) {
    SetBound(false);
  }
  return IsBound();
}

namespace {
// Success takes both a completed exchange and a status word of 1. The exchange is tested first,
// because only then is payload set and known to hold the 4 bytes that are loaded.
template <class Request>
bool StatusIsDone(Request& request) {
  const BYTE* payload = nullptr;
  DWORD size = 0;
  return request.SendRequest(&payload, &size) == 0 && vq::LoadU32(payload, 0) == 1;
}
}  // namespace

bool CCDOExMDBWrapper::Mount(LONG timeout) {
  if (!Sendable({Identity(), GroupIdentity()})) return false;
  AffairRequestor::MountMdb request(Identity().c_str(), GroupIdentity().c_str(), timeout);
  return StatusIsDone(request);
}

bool CCDOExMDBWrapper::Dismount(LONG timeout) {
  if (!Sendable({Identity(), GroupIdentity()})) return false;
  AffairRequestor::DisMountMdb request(Identity().c_str(), GroupIdentity().c_str(), timeout);
  return StatusIsDone(request);
}

CCDOExMailboxPerson* CCDOExMDBWrapper::CreateMailbox(const std::u16string& directoryName,
                                                     const std::u16string& displayName) {
  if (!Sendable({Identity(), GroupIdentity(), directoryName, displayName})) return nullptr;
  AffairRequestor::CreateMailbox request(Identity().c_str(), GroupIdentity().c_str(), directoryName.c_str(),
                                         displayName.c_str());
  Owned<CCDOExPWrapper<CCDOExMDBWrapper>> read = ReadCreated(
      request, [this] { return MakeNode<CCDOExPWrapper<CCDOExMDBWrapper>>(this); }, ReadPerson);
  if (!read) return nullptr;
  AddPerson(read.Get());
  read->AddRef();
  return read.Detach();
}

// --- public database ---

CCDOExPDBWrapper::CCDOExPDBWrapper(CCDOExManager* manager) : CCDOExPDBProc(manager, nullptr) {}

CCDOExPDBWrapper::CCDOExPDBWrapper(CCDOExStoreGroup* group) : CCDOExPDBProc(group, nullptr) {}

CCDOExPDBWrapper::~CCDOExPDBWrapper() = default;

bool CCDOExPDBWrapper::Mount(LONG timeout) {
  std::u16string group = OwningGroup() ? OwningGroup()->Identity() : std::u16string();
  if (!Sendable({Identity(), group})) return false;
  AffairRequestor::MountPdb request(Identity().c_str(), group.c_str(), timeout);
  return StatusIsDone(request);
}

}  // namespace CDOEXProcWrapper
