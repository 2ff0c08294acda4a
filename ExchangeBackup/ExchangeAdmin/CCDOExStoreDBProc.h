// The base of mailbox and public databases: the store object base with the
// database's files, its owner, and mounting, dismounting, the file-restore
// permission and the mount state.
#pragma once

#include <string>

#include "ExchangeBackup/ExchangeAdmin/CCDOExBaseProc.h"
#include "ExchangeBackup/ExchangeAdmin/QuoteForCommand.h"
#include "Platform/Win32/WideFormat.h"
#include "Platform/Win32/WideText.h"

namespace CDOEXProc {

class CCDOExStoreGroup;
class CCDOExManager;

template <class Interface, const CLSID* Clsid, const IID* Iid, class PropertySet>
class CCDOExStoreDBProc : public CCDOExBaseProc<Interface, Clsid, Iid, PropertySet, CDOEXData::CDOExBasicStoreDBData> {
  typedef CCDOExBaseProc<Interface, Clsid, Iid, PropertySet, CDOEXData::CDOExBasicStoreDBData> Base;

 public:
  // Management-object form.
  explicit CCDOExStoreDBProc(CCDOExStoreGroup* group) : Base(), group_(group) {}
  // Runner form inside a storage group.
  CCDOExStoreDBProc(CCDOExStoreGroup* group, IPowerShellRunner* runner) : Base(runner), group_(group) {}
  // Runner form directly under the server.
  CCDOExStoreDBProc(CCDOExManager* manager, IPowerShellRunner* runner) : Base(runner), manager_(manager) {}

  bool Open() override {
    Base::Open();
    if (this->bound_ && this->object_) ReadPaths();
    return this->bound_;
  }
  bool Create(BSTR url, const std::u16string& name) override {
    bool created = Base::Create(url, name);
    if (created) ReadPaths();
    return created;
  }
  virtual bool Mount(LONG timeout) {
    if (this->runner_) {
      return this->Run(VqFormatString(u"Mount-Database -identity '%s'", QuoteForCommand(this->identity_).c_str()));
    }
    return this->object_ && SUCCEEDED(this->object_->Mount(timeout));
  }
  virtual bool Dismount(LONG timeout) {
    if (this->runner_) {
      return this->Run(VqFormatString(u"disMount-Database -identity '%s' -Confirm:$false",
                                      QuoteForCommand(this->identity_).c_str()));
    }
    return this->object_ && SUCCEEDED(this->object_->Dismount(timeout));
  }
  bool SetAllowFileRestore(bool allow) {
    if (this->runner_) {
      const char16_t* form = IsMailboxKind() ? u"Set-MailboxDatabase '%s' -AllowFileRestore %s"
                                             : u"Set-PublicFolderDatabase '%s' -AllowFileRestore %s";
      return this->Run(VqFormatString(form, QuoteForCommand(this->identity_).c_str(), allow ? u"$true" : u"$false"));
    }
    if (!this->object_) return false;
    vq::com::ComPtr<Fields> fields;
    if (FAILED(this->object_->get_Fields(fields.Out())) || !fields) return false;
    vq::com::ComVariant name = vq::com::ComVariant::Text(u"msExchPatchMDB");
    vq::com::ComPtr<Field> field;
    if (FAILED(fields->get_Item(name, field.Out())) || !field) return false;
    field->put_Value(vq::com::ComVariant::Bool(allow));
    fields->Update();
    return this->Save();
  }
  // state: 0 mounted, 1 dismounted; untouched on failure.
  bool GetStatus(int32_t* state) {
    if (this->runner_) {
      const char16_t* form = IsMailboxKind() ? u"get-mailboxdatabase -identity '%s' -status"
                                             : u"get-publicfolderdatabase -identity '%s' -status";
      std::u16string output;
      if (!this->Run(VqFormatString(form, QuoteForCommand(this->identity_).c_str()), &output)) return false;
      std::u16string_view record;
      if (!FirstReplyRecord(output, &record)) return false;
      std::u16string mounted;
      ScanRecord(record, {{u"Mounted", &mounted}});
      // A key present with an empty value still counts as found.
      if (!HasKey(record, u"Mounted")) return false;
      *state = ReplyValueIs(mounted, u"False") ? 1 : 0;
      return true;
    }
    LONG status = 0;
    if (!this->object_ || FAILED(this->object_->get_Status(&status))) return false;
    *state = status;
    return true;
  }

  // The tool channel's reader of the store part: identity, then the four texts.
  CDOEXData::WideStream& ReadStoreBase(CDOEXData::WideStream& stream) {
    // Every record holds at least its identity's terminator: a stream with
    // nothing left holds no more databases, whatever count came with it.
    if (stream.Available() == 0) stream.Fail();
    CDOEXData::ReadStreamString(stream, &this->identity_);
    CDOEXData::CheckStream(stream);
    CDOEXData::ReadStreamString(stream, &edbFilePath);
    CDOEXData::ReadStreamString(stream, &secondPath);
    CDOEXData::ReadStreamString(stream, &logFolderPath);
    CDOEXData::ReadStreamString(stream, &logFilePrefix);
    CDOEXData::CheckStream(stream);
    return stream;
  }

  // The record's identity: the database's Guid text from the shell.
  void SetRecordGuid(const std::u16string& guid) {
    VariantClear(&this->record_->identity);
    vq::com::ComVariant::Text(guid).Detach(&this->record_->identity);
  }
  // After a creating command: the identity and guid of its reply go into
  // place, and the new database allows file restore (its outcome is not
  // looked at).
  void TakeCreated(const std::u16string& identity, const std::u16string& guid) {
    this->identity_ = identity;
    SetRecordGuid(guid);
    SetAllowFileRestore(true);
  }
  // The management-object open of the loaders: binds the store, reads its
  // objectGUID into the record's identity and its two file paths.
  bool OpenStoreDB(const std::u16string& url, CTemp sink, bool loadProperties) {
    this->OpenAndLoad(url, sink, loadProperties);
    if (!this->object_) return this->bound_;
    if (this->bound_) {
      vq::com::ComPtr<Fields> fields;
      if (SUCCEEDED(this->object_->get_Fields(fields.Out())) && fields) {
        vq::com::ComPtr<Field> field;
        vq::com::ComVariant value;
        if (SUCCEEDED(fields->get_Item(vq::com::ComVariant::Text(u"objectGUID"), field.Out())) && field &&
            SUCCEEDED(field->get_Value(value.Out())) && (value.vt & VT_ARRAY)) {
          VariantCopy(&this->record_->identity, &value);
        }
      }
    }
    ReadPaths();
    return this->bound_;
  }

  // Before a management-object creation: "msExchPatchMDB" is set to true.
  void MarkPatched() {
    vq::com::ComPtr<Fields> fields;
    if (FAILED(this->object_->get_Fields(fields.Out())) || !fields) return;
    vq::com::ComPtr<Field> field;
    if (SUCCEEDED(fields->get_Item(vq::com::ComVariant::Text(u"msExchPatchMDB"), field.Out())) && field) {
      field->put_Value(vq::com::ComVariant::Bool(true));
    }
    fields->Update();
  }

  CCDOExStoreGroup* OwningGroup() const { return group_; }
  CCDOExManager* OwningManager() const { return manager_; }

  std::u16string edbFilePath;
  std::u16string secondPath;
  std::u16string logFolderPath;
  std::u16string logFilePrefix;

 protected:
  static bool IsMailboxKind() { return IsEqualCLSID(*Clsid, CLSID_MailboxStoreDB); }
  static bool HasKey(std::u16string_view record, const char16_t* key) {
    size_t at = 0;
    while (at < record.size()) {
      size_t end = record.find_first_of(u"\r\n", at);
      if (end == std::u16string_view::npos) end = record.size();
      std::u16string_view line = record.substr(at, end - at);
      size_t colon = line.find(u':');
      if (colon != std::u16string_view::npos && VqWcsICmp(std::u16string(line.substr(0, colon)).c_str(), key) == 0) {
        return true;
      }
      at = end + 1;
    }
    return false;
  }
  // The two file paths of the store object.
  void ReadPaths() {
    vq::com::ComBstr path;
    if (SUCCEEDED(this->object_->get_DBPath(path.Out()))) edbFilePath = path.Text();
    if (SUCCEEDED(this->object_->get_SLVPath(path.Out()))) secondPath = path.Text();
  }

  CCDOExStoreGroup* group_ = nullptr;
  CCDOExManager* manager_ = nullptr;
};

}  // namespace CDOEXProc
