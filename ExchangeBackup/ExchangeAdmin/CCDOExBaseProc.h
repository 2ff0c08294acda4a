// The base of the storage groups, databases and public folder trees: one
// Exchange directory object, bound either to its management object (servers
// without the shell) or to the manager's PowerShell runner, with its record
// and directory property set.
#pragma once

#include <string>

#include "ExchangeBackup/ExchangeAdmin/CBaseRefProc.h"
#include "ExchangeBackup/ExchangeAdmin/CDOExData.h"
#include "ExchangeBackup/ExchangeAdmin/CDOExPropertySet.h"
#include "ExchangeBackup/ExchangeAdmin/CTemp.h"
#include "ExchangeBackup/ExchangeAdmin/QuoteForCommand.h"
#include "ExchangeBackup/ExchangeAdmin/RunnerReply.h"
#include "Platform/Admin/CdoexmApi.h"
#include "Platform/Admin/PowerShellRunnerApi.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/ComRuntime.h"

namespace CDOEXProc {

// The distinguished name of a directory URL: "LDAP://server/CN=..." less
// its first 7 characters and everything up to and including the first '/'.
std::u16string DistinguishedNameOfUrl(const std::u16string& url);

template <class Interface, const CLSID* Clsid, const IID* Iid, class PropertySet, class Record>
class CCDOExBaseProc : public CBaseRefProc {
 public:
  // Management-object form: creates the object of the class; a failure
  // leaves it null.
  CCDOExBaseProc() : record_(new Record), properties_(new PropertySet) {
    CoCreateInstance(*Clsid, nullptr, CLSCTX_ALL, *Iid, object_.OutVoid());
  }
  // Runner form: no COM object.
  explicit CCDOExBaseProc(IPowerShellRunner* runner)
      : record_(new Record), properties_(new PropertySet), runner_(runner) {}
  ~CCDOExBaseProc() override {
    delete record_;
    delete properties_;
  }

  virtual bool Open() {
    if (!object_ || bound_ || !properties_) return bound_;
    vq::com::ComPtr<IDataSource> source;
    if (FAILED(object_->get_DataSource(source.Out())) || !source) return bound_;
    vq::com::ComBstr url(identity_);
    vq::com::ComBstr empty(u"");
    bound_ = SUCCEEDED(source->Open(url.Get(), nullptr, VQ_ADMODE_READWRITE, VQ_ADCREATE_FAIL_IF_NOT_EXISTS,
                                    VQ_ADOPEN_SOURCE, empty.Get(), empty.Get()));
    if (bound_) ReadName();
    return bound_;
  }
  virtual bool ApplyProperties() {
    if (!properties_ || !bound_ || !object_) return false;
    vq::com::ComPtr<Fields> fields;
    if (FAILED(object_->get_Fields(fields.Out())) || !fields) return false;
    return properties_->ApplyToFields(fields.Get());
  }
  virtual bool Save() {
    if (!bound_ || !object_) return false;
    vq::com::ComPtr<IDataSource> source;
    if (FAILED(object_->get_DataSource(source.Out())) || !source) return false;
    return SUCCEEDED(source->Save());
  }
  virtual bool SetName() {
    if (!bound_ || !object_) return false;
    vq::com::ComBstr name(record_->name);
    return SUCCEEDED(object_->put_Name(name.Get()));
  }
  virtual bool Delete() {
    if (!object_ || !bound_) return false;
    vq::com::ComPtr<IDataSource> source;
    if (FAILED(object_->get_DataSource(source.Out())) || !source) return false;
    if (FAILED(source->Delete())) return false;
    bound_ = false;
    return true;
  }
  virtual bool Create(BSTR url, const std::u16string& name) {
    if (bound_) return bound_;
    if (!object_ || HoldsControlCharacter(name) || HoldsControlCharacter(vq::com::BstrText(url))) return false;
    vq::com::ComPtr<IDataSource> source;
    if (FAILED(object_->get_DataSource(source.Out())) || !source) return false;
    vq::com::ComBstr newName(name);
    object_->put_Name(newName.Get());
    vq::com::ComBstr empty(u"");
    if (FAILED(source->SaveTo(url, nullptr, VQ_ADMODE_READWRITE, VQ_ADCREATE_FAIL_IF_NOT_EXISTS, VQ_ADSAVE_CREATE,
                              empty.Get(), empty.Get()))) {
      return bound_;
    }
    bound_ = true;
    record_->name = name;
    identity_ = DistinguishedNameOfUrl(vq::com::BstrText(url));
    return bound_;
  }
  virtual void LoadProperties() {
    if (!properties_ || !object_) return;
    vq::com::ComPtr<Fields> fields;
    if (SUCCEEDED(object_->get_Fields(fields.Out())) && fields) properties_->LoadFromFields(fields.Get());
  }

  // The management-object open of the loaders: binds the object at the URL,
  // reads its name (reported to the sink) and, when asked, its property set;
  // the identity becomes the URL. An object already bound stays as it is.
  bool OpenAndLoad(const std::u16string& url, CTemp sink, bool loadProperties) {
    if (!object_ || bound_ || !properties_) return bound_;
    vq::com::ComPtr<IDataSource> source;
    if (FAILED(object_->get_DataSource(source.Out())) || !source) return bound_;
    vq::com::ComBstr at(url);
    vq::com::ComBstr empty(u"");
    bound_ = SUCCEEDED(source->Open(at.Get(), nullptr, VQ_ADMODE_READWRITE, VQ_ADCREATE_FAIL_IF_NOT_EXISTS,
                                    VQ_ADOPEN_SOURCE, empty.Get(), empty.Get()));
    if (!bound_) return false;
    vq::com::ComBstr name;
    if (SUCCEEDED(object_->get_Name(name.Out()))) {
      record_->name = name.Text();
      sink.ReportProgress(record_->name, false);
      if (loadProperties) LoadProperties();
    }
    identity_ = url;
    return bound_;
  }

  // The tool channel's reader of the identity alone.
  CDOEXData::WideStream& ReadIdentity(CDOEXData::WideStream& stream) {
    CDOEXData::ReadStreamString(stream, &identity_);
    CDOEXData::CheckStream(stream);
    return stream;
  }

  bool IsBound() const { return bound_; }
  void SetBound(bool bound) { bound_ = bound; }
  const std::u16string& Identity() const { return identity_; }
  void SetIdentity(const std::u16string& identity) { identity_ = identity; }
  Record* GetRecord() const { return record_; }
  PropertySet* GetProperties() const { return properties_; }
  IPowerShellRunner* Runner() const { return runner_; }
  Interface* Object() const { return object_.Get(); }
  static const CLSID& ClassId() { return *Clsid; }

 protected:
  // Fills the command template's '%s' places with the given texts, each
  // passed through QuoteForCommand by the caller, and runs it.
  bool Run(const std::u16string& command, std::u16string* output = nullptr) {
    std::u16string ignored;
    return RunShellCommand(runner_, command, output ? output : &ignored);
  }
  void ReadName() {
    vq::com::ComBstr name;
    if (SUCCEEDED(object_->get_Name(name.Out()))) record_->name = name.Text();
  }

  bool bound_ = false;
  std::u16string identity_;
  Record* record_;
  PropertySet* properties_;
  IPowerShellRunner* runner_ = nullptr;
  vq::com::ComPtr<Interface> object_;
};

}  // namespace CDOEXProc
