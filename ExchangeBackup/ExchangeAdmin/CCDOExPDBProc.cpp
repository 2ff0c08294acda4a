#include "ExchangeBackup/ExchangeAdmin/CCDOExPDBProc.h"

namespace CDOEXProc {

CCDOExPDBProc::CCDOExPDBProc(CCDOExStoreGroup* group) : CCDOExPDBBase(group) {}

CCDOExPDBProc::CCDOExPDBProc(CCDOExStoreGroup* group, IPowerShellRunner* runner) : CCDOExPDBBase(group, runner) {}

CCDOExPDBProc::CCDOExPDBProc(CCDOExManager* manager, IPowerShellRunner* runner) : CCDOExPDBBase(manager, runner) {}

CCDOExPDBProc::~CCDOExPDBProc() = default;

std::u16string TreeNameOfPath(const std::u16string& path) {
  size_t cn = path.find(u"CN=");
  std::u16string rest =
      cn == std::u16string::npos ? (path.size() > 2 ? path.substr(2) : std::u16string()) : path.substr(cn + 3);
  size_t comma = rest.find(u',');
  return comma == std::u16string::npos ? std::u16string() : rest.substr(0, comma);
}

bool CCDOExPDBProc::Open() {
  if (bound_) return true;
  if (runner_) {
    std::u16string output;
    bound_ =
        Run(VqFormatString(u"get-publicfolderdatabase -identity '%s'", QuoteForCommand(identity_).c_str()), &output);
    if (bound_) {
      std::u16string guid;
      std::u16string_view record;
      if (FirstReplyRecord(output, &record)) {
        ScanRecord(record, {{u"Name", &record_->name}, {u"Guid", &guid}, {u"EdbFilePath", &edbFilePath}});
      }
      SetRecordGuid(guid);
    }
    return bound_;
  }
  CCDOExPDBBase::Open();
  if (bound_ && object_) {
    vq::com::ComBstr tree;
    if (SUCCEEDED(object_->get_FolderTree(tree.Out()))) {
      folderTree = tree.Text();
      record_->associatedStore = TreeNameOfPath(folderTree);
    }
  }
  return bound_;
}

bool CCDOExPDBProc::Delete() {
  if (!runner_) return CCDOExPDBBase::Delete();
  // -Confirm:$false keeps the command from waiting for an answer that nobody is there to give.
  return Run(VqFormatString(u"remove-publicfolderdatabase -identity '%s' -Confirm:$false",
                            QuoteForCommand(identity_).c_str()));
}

bool CCDOExPDBProc::CreateInStoreGroup(BSTR url, const std::u16string& name, const std::u16string& tree) {
  if (bound_ || !object_ || HoldsControlCharacter(tree)) return false;
  vq::com::ComBstr treeText(tree);
  object_->put_FolderTree(treeText.Get());
  MarkPatched();
  Create(url, name);
  if (bound_) folderTree = tree;
  return bound_;
}

bool CCDOExPDBProc::LoadPublicDB(const std::u16string& identityOrUrl, CTemp sink, bool loadProperties) {
  if (!runner_) {
    OpenStoreDB(identityOrUrl, sink, loadProperties);
    if (bound_) {
      vq::com::ComBstr tree;
      if (SUCCEEDED(object_->get_FolderTree(tree.Out()))) {
        folderTree = tree.Text();
        record_->associatedStore = TreeNameOfPath(folderTree);
      }
    }
    return bound_;
  }
  identity_ = identityOrUrl;
  std::u16string output;
  bound_ = Run(VqFormatString(u"get-publicfolderdatabase -identity '%s'", QuoteForCommand(identity_).c_str()), &output);
  if (!bound_) return false;
  std::u16string guid;
  std::u16string_view record;
  if (FirstReplyRecord(output, &record)) {
    std::vector<ReplyKey> keys = {{u"Name", &record_->name}, {u"Guid", &guid}};
    if (manager_) {
      keys.push_back({u"LogFolderPath", &logFolderPath});
      keys.push_back({u"LogFilePrefix", &logFilePrefix});
    }
    keys.push_back({u"EdbFilePath", &edbFilePath});
    ScanRecord(record, keys);
  }
  SetRecordGuid(guid);
  return true;
}

CDOEXData::WideStream& CCDOExPDBProc::ReadFrom(CDOEXData::WideStream& stream) {
  // The base fields come first in the stream and the folder tree after them; the writer must keep
  // the same order.
  ReadStoreBase(stream);
  CDOEXData::ReadStreamString(stream, &folderTree);
  CDOEXData::CheckStream(stream);
  return stream;
}

}  // namespace CDOEXProc
