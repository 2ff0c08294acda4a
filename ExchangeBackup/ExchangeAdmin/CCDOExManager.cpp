#include "ExchangeBackup/ExchangeAdmin/CCDOExManager.h"

#include <algorithm>

#include "ExchangeBackup/ExchangeAdmin/QuoteForCommand.h"
#include "Platform/Win32/UserName.h"
#include "Platform/Win32/WideFormat.h"
#include "Platform/Win32/WideText.h"

namespace CDOEXProc {

namespace {

// Room for a user name with its terminator, as the account functions give it.
constexpr size_t kUserNameCapacity = 260;

// The caller holds the lock of the list. The list's references are given up here, so nodes handed
// out earlier live on through their own.
template <class Node>
void ReleaseList(std::vector<Node*>& list) {
  for (Node* node : list) node->Release();
  list.clear();
}

}  // namespace

double VersionNumberOfText(const std::u16string& versionText) {
  if (versionText.size() <= 8) return 0.0;
  // "Version 14.1 (Build 218.15)" leaves "14.1 (Build 218.15)"; the bracket is at 5, the digits
  // and the dot before it are collected, and the result is 14.1. Without a bracket the result is
  // 0.
  std::u16string rest = versionText.substr(8);
  size_t paren = rest.find(u'(');
  if (paren == std::u16string::npos) return 0.0;
  std::string number;
  size_t i = 0;
  while (i < paren && (rest[i] == u' ' || rest[i] == u'\t')) ++i;
  for (; i < paren; ++i) {
    char16_t c = rest[i];
    // A sign counts only as the first character; any other character ends the number.
    if ((c >= u'0' && c <= u'9') || c == u'.' || ((c == u'-' || c == u'+') && number.empty())) {
      number.push_back(static_cast<char>(c));
    } else {
      break;
    }
  }
  try {
    // std::stod throws on a text such as "." or "-", and this too becomes 0.
    return number.empty() ? 0.0 : std::stod(number);
  } catch (...) {
    return 0.0;
  }
}

CCDOExManager::CCDOExManager(bool noRunner, bool createCom) {
  if (!createCom) return;
  CoInitialize(nullptr);
  if (!noRunner) {
    vq::com::ComPtr<IPowerShellRunner> runner;
    if (SUCCEEDED(
            CoCreateInstance(CLSID_PowerShellRunner, nullptr, CLSCTX_ALL, IID_IPowerShellRunner, runner.OutVoid())) &&
        runner) {
      runnerCreated_ = true;
      VARIANT_BOOL ready = VARIANT_FALSE;
      runner->IsReady(&ready);
      if (ready) {
        LONG mode = -1;
        runner->GetVersionMode(&mode);
        versionMode_ = mode;
        runner_ = runner;
      } else {
        HRESULT last = 0;
        runner->GetLastResult(&last);
        lastRunnerResult_ = last;
        if (last == VQ_RUNNER_E_NEWER_SHELL) versionMode_ = 1;
      }
    }
  }
  if (!runner_) {
    if (SUCCEEDED(
            CoCreateInstance(CLSID_ExchangeServer, nullptr, CLSCTX_ALL, IID_IExchangeServer, server_.OutVoid())) &&
        server_) {
      CoCreateInstance(CLSID_Command, nullptr, CLSCTX_ALL, IID_Command, command_.OutVoid());
    }
  }
}

CCDOExManager::~CCDOExManager() { ReleaseAll(); }

bool CCDOExManager::Connect(std::u16string serverName, std::u16string adminName, std::u16string adminPassword,
                            bool GetOrg, bool GetExtendData, bool GetMailbox) {
  CTemp sink;
  return LoadServer(serverName, adminName, adminPassword, sink, GetOrg, GetExtendData, GetMailbox);
}

void CCDOExManager::GrantImpersonation(const std::u16string& user) {
  if (!runner_) return;
  int major = 0;
  const std::u16string& version = serverRecord_.value;
  if (version.compare(0, 8, u"Version ") == 0) {
    size_t at = 8;
    while (at < version.size() && version[at] == u' ') ++at;
    while (at < version.size() && version[at] >= u'0' && version[at] <= u'9' && major < 100000) {
      major = major * 10 + (version[at] - u'0');
      ++at;
    }
  }
  if (major < 14 && !version.empty()) return;
  std::u16string name = user;
  if (name.empty()) {
    char16_t account[kUserNameCapacity] = {0};
    DWORD size = kUserNameCapacity;
    if (!GetUserNameW(account, &size)) return;
    name = account;
  }
  // The name goes into the command twice: it must fit its buffer and hold
  // nothing that could end or change the command.
  if (name.empty() || name.size() >= kUserNameCapacity) return;
  if (HoldsControlCharacter(name)) return;
  for (char16_t c : name) {
    if (IsShellSpecialCharacter(c)) return;
  }
  std::u16string command =
      VqFormatString(u"New-ManagementRoleAssignment -Name:Quenfield_%s -Role:ApplicationImpersonation -User: \"%s\"",
                     name.c_str(), name.c_str());
  std::u16string output;
  RunShellCommand(runner_.Get(), command, &output);
}

ExchangeVersionMode CCDOExManager::GetVersionMode() { return versionMode_; }

CDOEXData::WideStream& CCDOExManager::WriteTo(CDOEXData::WideStream& stream) {
  // ReadFrom takes the fields in this same order, so a change here needs the same change there.
  CDOEXData::WriteStreamNumber(stream, versionMode_);
  CDOEXData::WriteStreamBool(stream, loaded_);
  CDOEXData::WriteStreamBool(stream, recovery_);
  CDOEXData::WriteStreamBool(stream, runnerCreated_);
  CDOEXData::WriteStreamString(stream, folderTreeBase_);
  CDOEXData::WriteStreamString(stream, directoryServer_);
  CDOEXData::WriteStreamString(stream, dataPath_);
  CDOEXData::WriteStreamString(stream, edition_);
  CDOEXData::WriteStreamString(stream, clientAccessServer_);
  return stream;
}

CDOEXData::WideStream& CCDOExManager::ReadFrom(CDOEXData::WideStream& stream) {
  // Each number and boolean is checked where it is read: a text read after a
  // failed one would clear the failure at the end of the stream.
  CDOEXData::ReadStreamNumber(stream, &versionMode_);
  CDOEXData::CheckStream(stream);
  CDOEXData::ReadStreamBool(stream, &loaded_);
  CDOEXData::CheckStream(stream);
  CDOEXData::ReadStreamBool(stream, &recovery_);
  CDOEXData::CheckStream(stream);
  CDOEXData::ReadStreamBool(stream, &runnerCreated_);
  CDOEXData::CheckStream(stream);
  CDOEXData::ReadStreamString(stream, &folderTreeBase_);
  CDOEXData::ReadStreamString(stream, &directoryServer_);
  CDOEXData::ReadStreamString(stream, &dataPath_);
  CDOEXData::ReadStreamString(stream, &edition_);
  CDOEXData::ReadStreamString(stream, &clientAccessServer_);
  CDOEXData::CheckStream(stream);
  return stream;
}

void CCDOExManager::GetStoreGroups(std::vector<CCDOExStoreGroup*>& groups) {
  AppendReferences<CVqAutoLock>(groupLock_, groups_, groups);
}

void CCDOExManager::GetPublicFolderTrees(std::vector<CCDOExPublicFolderTree*>& trees) {
  AppendReferences<CVqAutoLock>(treeLock_, trees_, trees);
}

void CCDOExManager::GetMailboxDBs(std::vector<CCDOExMDBProc*>& databases) {
  AppendReferences<CVqAutoLock>(mailboxLock_, mailboxDatabases_, databases);
}

void CCDOExManager::GetPublicDBs(std::vector<CCDOExPDBProc*>& databases) {
  AppendReferences<CVqAutoLock>(publicLock_, publicDatabases_, databases);
}

bool CCDOExManager::HasPublicFolderTree(const std::u16string& name) {
  CVqAutoLock guard(treeLock_);
  return std::any_of(trees_.begin(), trees_.end(), [&name](CCDOExPublicFolderTree* tree) {
    return VqWcsICmp(tree->GetRecord()->name.c_str(), name.c_str()) == 0;
  });
}

void CCDOExManager::ReleaseAll() {
  if (!loaded_) return;
  CVqAutoLock groupGuard(groupLock_);
  ReleaseList(groups_);
  CVqAutoLock treeGuard(treeLock_);
  ReleaseList(trees_);
  CVqAutoLock mailboxGuard(mailboxLock_);
  ReleaseList(mailboxDatabases_);
  CVqAutoLock publicGuard(publicLock_);
  ReleaseList(publicDatabases_);
  skippedStores_.clear();
  loaded_ = false;
}

}  // namespace CDOEXProc
