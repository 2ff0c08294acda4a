#include "Platform/Admin/CdoexmStandIn.h"

#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Admin/CdoexmApi.h"
#include "Platform/Admin/LabShell.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/ComRuntime.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Lab/CurrentLab.h"
#include "Platform/Win32/WideText.h"

#define VQ_E_NO_SUCH_OBJECT ((HRESULT)0x80072030L)

namespace vq::admin {

namespace {

using com::ComBstr;
using com::ComPtr;
using com::ComVariant;

struct ControlState {
  std::mutex lock;
  std::vector<std::u16string> failOpen;
  std::vector<std::u16string> failProperty;
};

ControlState& Control() {
  static ControlState state;
  return state;
}

bool Same(const std::u16string& a, const std::u16string& b) { return VqWcsICmp(a.c_str(), b.c_str()) == 0; }

std::u16string Lower(std::u16string text) {
  for (char16_t& c : text) c = VqWcharToLowerAscii(c);
  return text;
}

bool OpenRefused(const std::u16string& url) {
  ControlState& c = Control();
  std::lock_guard<std::mutex> guard(c.lock);
  for (const std::u16string& part : c.failOpen) {
    if (Lower(url).find(Lower(part)) != std::u16string::npos) return true;
  }
  return false;
}

bool PropertyRefused(const std::u16string& name) {
  ControlState& c = Control();
  std::lock_guard<std::mutex> guard(c.lock);
  for (const std::u16string& refused : c.failProperty) {
    if (Same(refused, name)) return true;
  }
  return false;
}

// The distinguished name of a directory URL, with or without a server part.
std::u16string DnOfUrl(const std::u16string& url) {
  std::u16string rest = url;
  if (Lower(rest).compare(0, 7, u"ldap://") == 0) rest = rest.substr(7);
  size_t slash = rest.find(u'/');
  size_t equals = rest.find(u'=');
  if (slash != std::u16string::npos && (equals == std::u16string::npos || slash < equals))
    rest = rest.substr(slash + 1);
  return rest;
}

std::u16string UrlOf(const lab::Lab& lab, const std::u16string& dn) {
  return u"LDAP://" + lab.organisation().directoryServer + u"/" + dn;
}

HRESULT PutText(BSTR* out, const std::u16string& text) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

ComVariant TextArray(const std::vector<std::u16string>& texts) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(texts.size()));
  if (!array) throw com::ComError(E_OUTOFMEMORY);
  ComVariant value = ComVariant::Array(VT_VARIANT, array);  // owns the array from here
  for (LONG i = 0; i < static_cast<LONG>(texts.size()); ++i) {
    ComVariant item = ComVariant::Text(texts[static_cast<size_t>(i)]);
    if (FAILED(SafeArrayPutElement(array, &i, &item))) throw com::ComError(E_OUTOFMEMORY);
  }
  return value;
}

// The array into *out as a COM method hands it out: a failure is a result,
// never an exception across the interface.
HRESULT PutTextArray(const std::vector<std::u16string>& texts, VARIANT* out) {
  try {
    TextArray(texts).Detach(out);
    return S_OK;
  } catch (const com::ComError& error) {
    return error.Error();
  }
}

ComVariant GuidBytes(const lab::Guid& guid) { return ComVariant::Bytes(guid.bytes.data(), guid.bytes.size()); }

ComVariant AttributeValue(const lab::DirectoryAttribute& attribute) {
  switch (attribute.type) {
    case lab::DirectoryAttribute::Type::kInteger: return ComVariant::Int32(static_cast<int32_t>(attribute.integer));
    case lab::DirectoryAttribute::Type::kBoolean: return ComVariant::Bool(attribute.boolean);
    default: return ComVariant::Text(attribute.text);
  }
}

template <class Interface>
using DispatchObject = com::ComDispatchObject<Interface>;

// A field table shared by an object and the Fields collections it hands out.
struct FieldTable {
  std::vector<std::pair<std::u16string, ComVariant>> fields;
  bool changed = false;
  int updates = 0;

  ComVariant* Find(const std::u16string& name) {
    for (auto& field : fields) {
      if (Same(field.first, name)) return &field.second;
    }
    return nullptr;
  }
  void Set(const std::u16string& name, ComVariant value) {
    if (ComVariant* existing = Find(name)) {
      *existing = std::move(value);
    } else {
      fields.emplace_back(name, std::move(value));
    }
  }
};

class FieldObject : public com::ComObject<Field> {
 public:
  FieldObject(std::shared_ptr<FieldTable> table, std::u16string name)
      : table_(std::move(table)), name_(std::move(name)) {}
  HRESULT get_Name(BSTR* name) override { return PutText(name, name_); }
  HRESULT get_Value(VARIANT* value) override {
    if (!value) return E_POINTER;
    if (PropertyRefused(name_)) return E_FAIL;
    ComVariant* found = table_->Find(name_);
    if (!found) return E_FAIL;
    return VariantCopy(value, found);
  }
  HRESULT put_Value(VARIANT value) override {
    ComVariant copy;
    HRESULT hr = VariantCopy(&copy, &value);
    if (FAILED(hr)) return hr;
    table_->Set(name_, std::move(copy));
    table_->changed = true;
    return S_OK;
  }

 private:
  std::shared_ptr<FieldTable> table_;
  std::u16string name_;
};

class FieldsObject : public com::ComObject<Fields> {
 public:
  // writable: fields not in the table may be set (they are added).
  FieldsObject(std::shared_ptr<FieldTable> table, std::vector<std::u16string> writable)
      : table_(std::move(table)), writable_(std::move(writable)) {}
  HRESULT get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(table_->fields.size());
    return S_OK;
  }
  HRESULT get_Item(VARIANT index, Field** field) override {
    if (!field) return E_POINTER;
    *field = nullptr;
    std::u16string name;
    if (index.vt == VT_BSTR) {
      name = com::BstrText(index.bstrVal);
    } else if (index.vt == VT_I4 && index.lVal >= 0 && static_cast<size_t>(index.lVal) < table_->fields.size()) {
      name = table_->fields[static_cast<size_t>(index.lVal)].first;
    } else {
      return DISP_E_BADINDEX;
    }
    bool known = table_->Find(name) != nullptr;
    for (const std::u16string& w : writable_) known = known || Same(w, name);
    if (!known) return DISP_E_BADINDEX;  // the directory has no such attribute
    *field = new FieldObject(table_, name);
    return S_OK;
  }
  HRESULT Update() override {
    ++table_->updates;
    return S_OK;
  }

 private:
  std::shared_ptr<FieldTable> table_;
  std::vector<std::u16string> writable_;
};

// What the data source of a management object does with its owner.
class DirectoryBinding {
 public:
  virtual ~DirectoryBinding() = default;
  virtual HRESULT OpenAt(const std::u16string& url) = 0;
  virtual HRESULT SaveAt(const std::u16string& url) { return E_NOTIMPL; }
  virtual HRESULT SaveChanges() { return S_OK; }
  virtual HRESULT Remove() { return E_NOTIMPL; }
  virtual IUnknown* Self() = 0;
};

class DataSourceObject : public DispatchObject<IDataSource> {
 public:
  explicit DataSourceObject(DirectoryBinding* owner) : owner_(owner) { owner_->Self()->AddRef(); }
  ~DataSourceObject() override { owner_->Self()->Release(); }
  HRESULT Open(BSTR url, IDispatch*, LONG, LONG, LONG, BSTR, BSTR) override {
    std::u16string text = com::BstrText(url);
    if (OpenRefused(text)) return VQ_E_NO_SUCH_OBJECT;
    try {
      return owner_->OpenAt(text);
    } catch (const com::ComError& error) {
      return error.Error();
    }
  }
  HRESULT Save() override { return owner_->SaveChanges(); }
  HRESULT SaveTo(BSTR url, IDispatch*, LONG, LONG, LONG, BSTR, BSTR) override {
    std::u16string text = com::BstrText(url);
    if (OpenRefused(text)) return E_ACCESSDENIED;
    try {
      return owner_->SaveAt(text);
    } catch (const com::ComError& error) {
      return error.Error();
    }
  }
  HRESULT Delete() override { return owner_->Remove(); }

 private:
  DirectoryBinding* owner_;
};

// The shared part of the management objects: the lab, the bound state, the
// name and the field table.
template <class Interface>
class ManagementObject : public DispatchObject<Interface>, public DirectoryBinding {
 public:
  ManagementObject() : lab_(lab::CurrentLab::Get()), table_(std::make_shared<FieldTable>()) {}

  HRESULT get_DataSource(IDataSource** source) override {
    if (!source) return E_POINTER;
    *source = new DataSourceObject(this);
    return S_OK;
  }
  HRESULT get_Fields(Fields** fields) override {
    if (!fields) return E_POINTER;
    *fields = nullptr;
    if (PropertyRefused(u"Fields")) return E_FAIL;
    *fields = new FieldsObject(table_, Writable());
    return S_OK;
  }
  HRESULT get_Name(BSTR* name) override {
    if (!bound_ || PropertyRefused(u"Name")) return E_FAIL;
    return PutText(name, name_);
  }
  HRESULT put_Name(BSTR name) override {
    name_ = com::BstrText(name);
    return S_OK;
  }
  IUnknown* Self() override { return this; }

 protected:
  virtual std::vector<std::u16string> Writable() const { return {}; }
  // A property of a bound object that is not refused.
  bool Readable(const char16_t* name) const { return bound_ && !PropertyRefused(name); }
  void LoadAttributes(const std::vector<lab::DirectoryAttribute>& attributes) {
    for (const lab::DirectoryAttribute& attribute : attributes) table_->Set(attribute.name, AttributeValue(attribute));
  }

  std::shared_ptr<lab::Lab> lab_;
  std::shared_ptr<FieldTable> table_;
  bool bound_ = false;
  std::u16string name_;
};

// ---- server ------------------------------------------------------------

class ServerObject : public ManagementObject<IExchangeServer> {
 public:
  HRESULT OpenAt(const std::u16string& url) override {
    if (!lab_) return E_FAIL;
    server_ = lab_->FindServer(url);
    if (!server_) return VQ_E_NO_SUCH_OBJECT;
    bound_ = true;
    name_ = server_->name;
    return S_OK;
  }
  HRESULT get_ExchangeVersion(BSTR* version) override {
    if (!Readable(u"ExchangeVersion")) return E_FAIL;
    return PutText(version, server_->versionText);
  }
  HRESULT get_DirectoryServer(BSTR* server) override {
    if (!Readable(u"DirectoryServer")) return E_FAIL;
    return PutText(server, lab_->organisation().directoryServer);
  }
  HRESULT get_StorageGroups(VARIANT* groups) override {
    if (!groups) return E_POINTER;
    if (!Readable(u"StorageGroups")) return E_FAIL;
    std::vector<std::u16string> urls;
    for (const auto& group : server_->storageGroups) {
      if (!IsRemovedFromLab(*lab_, group->guid.ToString())) urls.push_back(UrlOf(*lab_, group->distinguishedName));
    }
    return PutTextArray(urls, groups);
  }

 protected:
  bool AnswersInterface(REFIID iid) const override {
    return IsEqualIID(iid, IID_IExchangeServer) || IsEqualIID(iid, IID_IDispatch);
  }
  HRESULT SaveChanges() override { return bound_ ? S_OK : E_FAIL; }

 private:
  const lab::Server* server_ = nullptr;
};

// ---- storage group ----------------------------------------------------------

const lab::StorageGroup* FindGroupByDn(const lab::Lab& lab, const std::u16string& dn) {
  for (const auto& server : lab.organisation().servers) {
    for (const auto& group : server->storageGroups) {
      if (Same(group->distinguishedName, dn) && !IsRemovedFromLab(lab, group->guid.ToString())) return group.get();
    }
  }
  return nullptr;
}

const lab::Database* FindDatabaseByDn(const lab::Lab& lab, const std::u16string& dn) {
  for (const auto& server : lab.organisation().servers) {
    for (const lab::Database* database : lab.Databases(*server)) {
      if (Same(database->distinguishedName, dn) && !IsRemovedFromLab(lab, database->guid.ToString())) return database;
    }
  }
  return nullptr;
}

// The container's distinguished name: the text after the first ',' that is
// not escaped.
std::u16string ParentDn(const std::u16string& dn) {
  for (size_t i = 0; i < dn.size(); ++i) {
    if (dn[i] == u'\\') {
      ++i;
    } else if (dn[i] == u',') {
      return dn.substr(i + 1);
    }
  }
  return std::u16string();
}

class StorageGroupObject : public ManagementObject<IStorageGroup> {
 public:
  HRESULT OpenAt(const std::u16string& url) override {
    if (!lab_) return E_FAIL;
    group_ = FindGroupByDn(*lab_, DnOfUrl(url));
    // A recovery group is not a directory object that the store opens.
    if (!group_ || group_->recovery) return VQ_E_NO_SUCH_OBJECT;
    Bind();
    return S_OK;
  }
  HRESULT SaveAt(const std::u16string& url) override {
    if (!lab_ || bound_) return E_FAIL;
    std::u16string dn = DnOfUrl(url);
    // "CN=<name>,CN=InformationStore,<server DN>"
    std::u16string serverDn = ParentDn(ParentDn(dn));
    const lab::Server* server = nullptr;
    for (const auto& candidate : lab_->organisation().servers) {
      if (Same(candidate->distinguishedName, serverDn)) server = candidate.get();
    }
    if (!server || name_.empty()) return VQ_E_NO_SUCH_OBJECT;
    const lab::StorageGroup* created = nullptr;
    lab::LabStatus status = lab_->CreateStorageGroup(*server, {{"name", VqWideToUtf8(name_)}}, &created);
    if (!status.ok() || !created) return E_FAIL;
    group_ = created;
    Bind();
    return S_OK;
  }
  HRESULT Remove() override {
    if (!bound_) return E_FAIL;
    for (const auto& database : group_->databases) {
      if (!IsRemovedFromLab(*lab_, database->guid.ToString())) return E_FAIL;  // not empty
    }
    if (!MarkRemovedInLab(*lab_, group_->guid.ToString()).ok()) return E_FAIL;
    bound_ = false;
    return S_OK;
  }
  HRESULT get_MailboxStoreDBs(VARIANT* urls) override { return Stores(lab::DatabaseKind::kMailbox, urls); }
  HRESULT get_PublicStoreDBs(VARIANT* urls) override { return Stores(lab::DatabaseKind::kPublic, urls); }
  HRESULT get_LogFilePath(BSTR* path) override {
    if (!Readable(u"LogFilePath")) return E_FAIL;
    return PutText(path, group_->logFolderPath);
  }
  HRESULT get_SystemFilePath(BSTR* path) override {
    if (!Readable(u"SystemFilePath")) return E_FAIL;
    return PutText(path, group_->systemFolderPath);
  }

 protected:
  bool AnswersInterface(REFIID iid) const override {
    return IsEqualIID(iid, IID_IStorageGroup) || IsEqualIID(iid, IID_IDispatch);
  }

 private:
  void Bind() {
    bound_ = true;
    name_ = group_->name;
    LoadAttributes(group_->attributes);
    table_->Set(u"msExchESEParamBaseName", ComVariant::Text(group_->logFilePrefix));
  }
  HRESULT Stores(lab::DatabaseKind kind, VARIANT* urls) {
    if (!urls) return E_POINTER;
    if (!Readable(kind == lab::DatabaseKind::kMailbox ? u"MailboxStoreDBs" : u"PublicStoreDBs")) return E_FAIL;
    std::vector<std::u16string> list;
    for (const auto& database : group_->databases) {
      if (database->kind == kind && !IsRemovedFromLab(*lab_, database->guid.ToString())) {
        list.push_back(UrlOf(*lab_, database->distinguishedName));
      }
    }
    return PutTextArray(list, urls);
  }

  const lab::StorageGroup* group_ = nullptr;
};

// ---- stores ---------------------------------------------------------------

template <class Interface>
class StoreObject : public ManagementObject<Interface> {
 public:
  explicit StoreObject(lab::DatabaseKind kind) : kind_(kind) {}

  HRESULT OpenAt(const std::u16string& url) override {
    if (!this->lab_) return E_FAIL;
    const lab::Database* database = FindDatabaseByDn(*this->lab_, DnOfUrl(url));
    if (!database || database->kind != kind_) return VQ_E_NO_SUCH_OBJECT;
    Bind(database);
    return S_OK;
  }
  HRESULT SaveAt(const std::u16string& url) override {
    if (!this->lab_ || this->bound_) return E_FAIL;
    std::u16string dn = DnOfUrl(url);
    const lab::StorageGroup* group = FindGroupByDn(*this->lab_, ParentDn(dn));
    if (!group || this->name_.empty()) return VQ_E_NO_SUCH_OBJECT;
    nlohmann::json definition = {{"kind", kind_ == lab::DatabaseKind::kMailbox ? "mailbox" : "public"},
                                 {"name", VqWideToUtf8(this->name_)}};
    if (!link_.empty()) {
      if (kind_ == lab::DatabaseKind::kMailbox) {
        const lab::Database* publicDatabase = FindDatabaseByDn(*this->lab_, DnOfUrl(link_));
        if (!publicDatabase) return VQ_E_NO_SUCH_OBJECT;
        definition["publicFolderDatabase"] = VqWideToUtf8(publicDatabase->identity);
      } else {
        std::u16string treeDn = DnOfUrl(link_);
        bool found = false;
        for (const auto& tree : this->lab_->organisation().publicFolderTrees) {
          if (Same(tree->distinguishedName, treeDn)) {
            definition["folderTree"] = VqWideToUtf8(tree->name);
            found = true;
          }
        }
        if (!found) return VQ_E_NO_SUCH_OBJECT;
      }
    }
    const lab::Database* created = nullptr;
    lab::LabStatus status = this->lab_->CreateDatabase(*group->server, group, definition, &created);
    if (!status.ok() || !created) return E_FAIL;
    Bind(created);
    return S_OK;
  }
  HRESULT SaveChanges() override {
    if (!this->bound_) return E_FAIL;
    if (ComVariant* patch = this->table_->Find(u"msExchPatchMDB")) {
      if (patch->vt == VT_BOOL) this->lab_->SetAllowFileRestore(*database_, patch->boolVal != VARIANT_FALSE);
    }
    return S_OK;
  }
  HRESULT Remove() override {
    if (!this->bound_ || !MarkRemovedInLab(*this->lab_, database_->guid.ToString()).ok()) return E_FAIL;
    this->bound_ = false;
    return S_OK;
  }
  HRESULT get_DBPath(BSTR* path) override {
    if (!this->Readable(u"DBPath")) return E_FAIL;
    return PutText(path, database_->edbFilePath);
  }
  HRESULT get_SLVPath(BSTR* path) override {
    if (!this->Readable(u"SLVPath")) return E_FAIL;
    return PutText(path, database_->secondPath);
  }
  HRESULT get_Status(LONG* status) override {
    if (!status) return E_POINTER;
    if (!this->Readable(u"Status")) return E_FAIL;
    *status = this->lab_->IsMounted(*database_) ? 0 : 1;
    return S_OK;
  }
  HRESULT Mount(LONG) override { return Change(true); }
  HRESULT Dismount(LONG) override { return Change(false); }

 protected:
  std::vector<std::u16string> Writable() const override { return {u"msExchPatchMDB"}; }
  virtual void BindMore(const lab::Database& database) {}
  HRESULT Change(bool mounted) {
    if (!this->bound_) return E_FAIL;
    return this->lab_->SetMounted(*database_, mounted).ok() ? S_OK : E_FAIL;
  }
  void Bind(const lab::Database* database) {
    database_ = database;
    this->bound_ = true;
    this->name_ = database->name;
    this->LoadAttributes(database->attributes);
    this->table_->Set(u"objectGUID", GuidBytes(database->guid));
    this->table_->Set(u"msExchPatchMDB", ComVariant::Bool(this->lab_->AllowsFileRestore(*database)));
    BindMore(*database);
  }

  lab::DatabaseKind kind_;
  const lab::Database* database_ = nullptr;
  std::u16string link_;  // public store (mailbox) or folder tree (public) URL given before SaveTo
};

class MailboxStoreObject : public StoreObject<IMailboxStoreDB> {
 public:
  MailboxStoreObject() : StoreObject(lab::DatabaseKind::kMailbox) {}
  HRESULT get_PublicStoreDB(BSTR* url) override {
    if (!Readable(u"PublicStoreDB")) return E_FAIL;
    return PutText(url, database_->publicDatabase ? database_->publicDatabase->distinguishedName : std::u16string());
  }
  HRESULT put_PublicStoreDB(BSTR url) override {
    link_ = com::BstrText(url);
    return S_OK;
  }

 protected:
  bool AnswersInterface(REFIID iid) const override {
    return IsEqualIID(iid, IID_IMailboxStoreDB) || IsEqualIID(iid, IID_IDispatch);
  }
  void BindMore(const lab::Database& database) override {
    std::vector<std::u16string> homes;
    for (const auto& mailbox : database.mailboxes) {
      if (!mailbox->disconnected) homes.push_back(mailbox->distinguishedName);
    }
    // The directory has no value, and so no attribute, for a store without mailboxes.
    if (!homes.empty()) table_->Set(u"homeMDBBL", TextArray(homes));
  }
};

class PublicStoreObject : public StoreObject<IPublicStoreDB> {
 public:
  PublicStoreObject() : StoreObject(lab::DatabaseKind::kPublic) {}
  HRESULT get_FolderTree(BSTR* url) override {
    if (!Readable(u"FolderTree")) return E_FAIL;
    return PutText(url, database_->folderTree ? database_->folderTree->distinguishedName : std::u16string());
  }
  HRESULT put_FolderTree(BSTR url) override {
    link_ = com::BstrText(url);
    return S_OK;
  }

 protected:
  bool AnswersInterface(REFIID iid) const override {
    return IsEqualIID(iid, IID_IPublicStoreDB) || IsEqualIID(iid, IID_IDispatch);
  }
};

// ---- folder tree --------------------------------------------------------------

// A public folder tree as the directory shows it: one of the lab's, or one
// created through the management objects (kept in the state folder).
struct TreeView {
  std::u16string name;
  std::u16string dn;
  std::u16string guid;
  int32_t type = 0;
  std::vector<std::u16string> storeDns;
  std::vector<lab::DirectoryAttribute> attributes;
};

const char kCreatedTrees[] = "folderTrees";

std::vector<TreeView> AllTrees(lab::Lab& lab) {
  std::vector<TreeView> trees;
  for (const auto& tree : lab.organisation().publicFolderTrees) {
    TreeView view{tree->name, tree->distinguishedName, tree->guid.ToString(), tree->treeType, {}, tree->attributes};
    for (const lab::Database* store : tree->stores) view.storeDns.push_back(store->distinguishedName);
    trees.push_back(std::move(view));
  }
  nlohmann::json state;
  lab.state().Read(kCreatedTrees, &state);
  for (const auto& entry : state.value("created", nlohmann::json::array())) {
    TreeView view;
    view.name = VqUtf8ToWide(entry.value("name", ""));
    view.dn = VqUtf8ToWide(entry.value("dn", ""));
    view.guid = lab::Guid::FromName("tree", view.dn).ToString();
    trees.push_back(std::move(view));
  }
  std::vector<TreeView> present;
  for (TreeView& tree : trees) {
    if (!IsRemovedFromLab(lab, tree.guid)) present.push_back(std::move(tree));
  }
  return present;
}

class FolderTreeObject : public ManagementObject<IFolderTree> {
 public:
  HRESULT OpenAt(const std::u16string& url) override {
    if (!lab_) return E_FAIL;
    std::u16string dn = DnOfUrl(url);
    for (TreeView& tree : AllTrees(*lab_)) {
      if (Same(tree.dn, dn)) {
        Bind(std::move(tree));
        return S_OK;
      }
    }
    return VQ_E_NO_SUCH_OBJECT;
  }
  HRESULT SaveAt(const std::u16string& url) override {
    if (!lab_ || bound_ || name_.empty()) return E_FAIL;
    std::u16string dn = DnOfUrl(url);
    // A new tree sits in the container of the others, under a new name.
    bool container = false;
    for (const TreeView& tree : AllTrees(*lab_)) {
      if (Same(tree.name, name_) || Same(tree.dn, dn)) return E_FAIL;
      container = container || Same(ParentDn(tree.dn), ParentDn(dn));
    }
    if (!container) return VQ_E_NO_SUCH_OBJECT;
    std::string name = VqWideToUtf8(name_);
    std::string text = VqWideToUtf8(dn);
    lab::LabStatus status = lab_->state().Update(kCreatedTrees, [&](nlohmann::json& document) {
      document["created"].push_back({{"name", name}, {"dn", text}});
    });
    if (!status.ok()) return E_FAIL;
    Bind(TreeView{name_, dn, lab::Guid::FromName("tree", dn).ToString(), 0, {}, {}});
    return S_OK;
  }
  HRESULT Remove() override {
    if (!bound_ || !tree_.storeDns.empty()) return E_FAIL;  // a tree that stores hold stays
    if (!MarkRemovedInLab(*lab_, tree_.guid).ok()) return E_FAIL;
    bound_ = false;
    return S_OK;
  }
  HRESULT get_StoresThatContainThisTree(VARIANT* urls) override {
    if (!urls) return E_POINTER;
    if (!Readable(u"StoresThatContainThisTree")) return E_FAIL;
    std::vector<std::u16string> list;
    for (const std::u16string& store : tree_.storeDns) list.push_back(UrlOf(*lab_, store));
    return PutTextArray(list, urls);
  }
  HRESULT get_TreeType(LONG* type) override {
    if (!type) return E_POINTER;
    if (!Readable(u"TreeType")) return E_FAIL;
    *type = tree_.type;
    return S_OK;
  }

 protected:
  bool AnswersInterface(REFIID iid) const override {
    return IsEqualIID(iid, IID_IFolderTree) || IsEqualIID(iid, IID_IDispatch);
  }

 private:
  void Bind(TreeView tree) {
    tree_ = std::move(tree);
    bound_ = true;
    name_ = tree_.name;
    LoadAttributes(tree_.attributes);
  }

  TreeView tree_;
};

// ---- CDO person -----------------------------------------------------------------

class PersonObject : public DispatchObject<IPerson>, public DirectoryBinding {
 public:
  PersonObject() : lab_(lab::CurrentLab::Get()), table_(std::make_shared<FieldTable>()) {}
  ~PersonObject() override;

  HRESULT get_DataSource(IDataSource** source) override {
    if (!source) return E_POINTER;
    *source = new DataSourceObject(this);
    return S_OK;
  }
  HRESULT get_Fields(Fields** fields) override {
    if (!fields) return E_POINTER;
    *fields = nullptr;
    if (!bound_ || PropertyRefused(u"Fields")) return E_FAIL;
    *fields = new FieldsObject(table_, {});
    return S_OK;
  }
  HRESULT get_FirstName(BSTR* text) override {
    if (!bound_ || !mailbox_ || PropertyRefused(u"FirstName")) return E_FAIL;
    return PutText(text, mailbox_->firstName);
  }
  HRESULT get_LastName(BSTR* text) override {
    if (!bound_ || !mailbox_ || PropertyRefused(u"LastName")) return E_FAIL;
    return PutText(text, mailbox_->lastName);
  }
  IUnknown* Self() override { return static_cast<IPerson*>(this); }

  HRESULT OpenAt(const std::u16string& url) override {
    if (!lab_) return E_FAIL;
    dn_ = DnOfUrl(url);
    for (const lab::Mailbox* mailbox : lab_->Mailboxes()) {
      if (Same(mailbox->distinguishedName, dn_)) mailbox_ = mailbox;
    }
    if (!mailbox_) {
      // A directory user without a mailbox: "CN=<name>,...,<domain DN>".
      const std::u16string& domain = lab_->organisation().domainDn;
      if (dn_.size() <= domain.size() || !Same(dn_.substr(dn_.size() - domain.size()), domain) ||
          Lower(dn_).compare(0, 3, u"cn=") != 0) {
        return VQ_E_NO_SUCH_OBJECT;
      }
    }
    bound_ = true;
    if (mailbox_) {
      table_->Set(u"name", ComVariant::Text(mailbox_->displayName));
      table_->Set(u"objectClass", TextArray(mailbox_->objectClass));
      table_->Set(u"urn:schemas:contacts:email1", ComVariant::Text(mailbox_->smtpAddress));
      table_->Set(u"msExchMailboxGuid", GuidBytes(mailbox_->guid));
      table_->Set(u"sAMAccountName", ComVariant::Text(mailbox_->samAccountName));
      table_->Set(u"mailNickname", ComVariant::Text(mailbox_->alias));
      if (!mailbox_->useOab.empty()) table_->Set(u"msExchUseOAB", ComVariant::Text(mailbox_->useOab));
    }
    return S_OK;
  }
  HRESULT SaveChanges() override { return bound_ ? S_OK : E_FAIL; }

  // The mailbox interface of the same person.
  HRESULT CreateMailboxAt(const std::u16string& homeMdb) {
    if (!bound_ || mailbox_) return E_FAIL;
    const lab::Database* database = FindDatabaseByDn(*lab_, DnOfUrl(homeMdb));
    if (!database) {
      for (const auto& server : lab_->organisation().servers) {
        for (const lab::Database* candidate : lab_->Databases(*server)) {
          if (Same(candidate->identity, homeMdb)) database = candidate;
        }
      }
    }
    if (!database || database->kind != lab::DatabaseKind::kMailbox) return VQ_E_NO_SUCH_OBJECT;
    std::u16string first =
        dn_.substr(3, dn_.find(u',') == std::u16string::npos ? std::u16string::npos : dn_.find(u',') - 3);
    const lab::Mailbox* created = nullptr;
    // The alias is the name without the blanks and slashes an alias cannot hold.
    std::u16string alias;
    for (char16_t c : first) {
      if (c != u' ' && c != u'/' && c != u'\\') alias.push_back(c);
    }
    lab::LabStatus status = lab_->CreateMailbox(
        *database, {{"alias", VqWideToUtf8(alias)}, {"displayName", VqWideToUtf8(first)}}, &created);
    if (!status.ok() || !created) return E_FAIL;
    mailbox_ = created;
    return S_OK;
  }

 protected:
  void* FindInterface(REFIID iid) override;

 private:
  std::shared_ptr<lab::Lab> lab_;
  std::shared_ptr<FieldTable> table_;
  bool bound_ = false;
  std::u16string dn_;
  const lab::Mailbox* mailbox_ = nullptr;
  class MailboxPart;
  MailboxPart* mailboxPart_ = nullptr;
};

class PersonObject::MailboxPart : public IMailboxStore {
 public:
  explicit MailboxPart(PersonObject* owner) : owner_(owner) {}
  virtual ~MailboxPart() = default;
  HRESULT QueryInterface(REFIID iid, void** object) override { return owner_->QueryInterface(iid, object); }
  ULONG AddRef() override { return owner_->AddRef(); }
  ULONG Release() override { return owner_->Release(); }
  HRESULT GetTypeInfoCount(UINT* count) override { return owner_->GetTypeInfoCount(count); }
  HRESULT GetTypeInfo(UINT, LCID, void**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT CreateMailbox(BSTR homeMdbUrl) override { return owner_->CreateMailboxAt(com::BstrText(homeMdbUrl)); }

 private:
  PersonObject* owner_;
};

PersonObject::~PersonObject() { delete mailboxPart_; }

void* PersonObject::FindInterface(REFIID iid) {
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPerson) || IsEqualIID(iid, IID_IDispatch)) {
    return static_cast<IPerson*>(this);
  }
  if (IsEqualIID(iid, IID_IMailboxStore)) {
    if (!mailboxPart_) mailboxPart_ = new MailboxPart(this);
    return static_cast<IMailboxStore*>(mailboxPart_);
  }
  return nullptr;
}

// ---- ADO and ADSI -----------------------------------------------------------------

class ErrorsObject : public DispatchObject<Errors> {
 public:
  HRESULT get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT get_Item(VARIANT, IDispatch** error) override {
    if (error) *error = nullptr;
    return DISP_E_BADINDEX;
  }
};

class ConnectionObject : public DispatchObject<Connection> {
 public:
  HRESULT put_Provider(BSTR provider) override {
    provider_ = com::BstrText(provider);
    return S_OK;
  }
  HRESULT Open(BSTR, BSTR, BSTR, LONG) override {
    if (!Same(provider_, u"ADsDSOObject") || OpenRefused(u"ADsDSOObject")) return E_FAIL;
    open_ = true;
    return S_OK;
  }
  HRESULT get_Errors(Errors** errors) override {
    if (!errors) return E_POINTER;
    *errors = new ErrorsObject;
    return S_OK;
  }
  bool IsOpen() const { return open_; }

 protected:
  bool AnswersInterface(REFIID iid) const override {
    return IsEqualIID(iid, IID_Connection) || IsEqualIID(iid, IID_IDispatch);
  }

 private:
  std::u16string provider_;
  bool open_ = false;
};

class RecordsetObject : public DispatchObject<Recordset> {
 public:
  explicit RecordsetObject(std::vector<std::shared_ptr<FieldTable>> rows) : rows_(std::move(rows)) {}
  HRESULT get_EOF(VARIANT_BOOL* atEnd) override {
    if (!atEnd) return E_POINTER;
    *atEnd = row_ >= rows_.size() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT get_Fields(Fields** fields) override {
    if (!fields) return E_POINTER;
    *fields = nullptr;
    if (row_ >= rows_.size()) return E_FAIL;
    *fields = new FieldsObject(rows_[row_], {});
    return S_OK;
  }
  HRESULT MoveNext() override {
    if (row_ >= rows_.size()) return E_FAIL;
    ++row_;
    return S_OK;
  }

 private:
  std::vector<std::shared_ptr<FieldTable>> rows_;
  size_t row_ = 0;
};

class CommandObject : public DispatchObject<Command> {
 public:
  HRESULT putref_ActiveConnection(VARIANT connection) override {
    if (connection.vt != VT_DISPATCH || !connection.pdispVal) return E_INVALIDARG;
    connection_ = ComPtr<IDispatch>(connection.pdispVal);
    return S_OK;
  }
  HRESULT put_CommandText(BSTR text) override {
    text_ = com::BstrText(text);
    return S_OK;
  }
  HRESULT Execute(VARIANT*, VARIANT*, LONG, Recordset** records) override {
    if (!records) return E_POINTER;
    *records = nullptr;
    std::shared_ptr<lab::Lab> lab = lab::CurrentLab::Get();
    if (!lab || !connection_) return E_FAIL;
    // "<LDAP://<server>/<base>>;(objectClass=msExchPFTree);attributes;subtree"
    size_t close = text_.find(u'>');
    if (text_.empty() || text_[0] != u'<' || close == std::u16string::npos ||
        text_.find(u";(objectClass=msExchPFTree);") != close + 1) {
      return E_INVALIDARG;
    }
    std::u16string base = DnOfUrl(text_.substr(1, close - 1));
    if (!Same(base, lab->organisation().configurationDn) || OpenRefused(u"msExchPFTree")) return E_FAIL;
    std::vector<std::shared_ptr<FieldTable>> rows;
    for (const TreeView& tree : AllTrees(*lab)) {
      auto row = std::make_shared<FieldTable>();
      row->Set(u"ADsPath", ComVariant::Text(UrlOf(*lab, tree.dn)));
      row->Set(u"distinguishedName", ComVariant::Text(tree.dn));
      row->Set(u"Name", ComVariant::Text(tree.name));
      rows.push_back(row);
    }
    *records = new RecordsetObject(std::move(rows));
    return S_OK;
  }

 protected:
  bool AnswersInterface(REFIID iid) const override {
    return IsEqualIID(iid, IID_Command) || IsEqualIID(iid, IID_IDispatch);
  }

 private:
  ComPtr<IDispatch> connection_;
  std::u16string text_;
};

class RootObject : public DispatchObject<IADs> {
 public:
  explicit RootObject(std::u16string configuration) : configuration_(std::move(configuration)) {}
  HRESULT Get(BSTR name, VARIANT* value) override {
    if (!value) return E_POINTER;
    if (VqWcsICmp(name, u"configurationNamingContext") != 0 || PropertyRefused(u"configurationNamingContext")) {
      return E_FAIL;
    }
    ComVariant::Text(configuration_).Detach(value);
    return S_OK;
  }

 protected:
  bool AnswersInterface(REFIID iid) const override {
    return IsEqualIID(iid, IID_IADs) || IsEqualIID(iid, IID_IDispatch);
  }

 private:
  std::u16string configuration_;
};

template <class Object, class Interface>
com::ClassFactory FactoryOf() {
  return [](IUnknown** object) {
    if (!lab::CurrentLab::Get()) return CO_E_SERVER_EXEC_FAILURE;
    *object = static_cast<Interface*>(new Object);
    return S_OK;
  };
}

}  // namespace

void RegisterCdoexmClasses() {
  com::ComRegistry::Register(CLSID_ExchangeServer, u"CDOEXM.ExchangeServer",
                             FactoryOf<ServerObject, IExchangeServer>());
  com::ComRegistry::Register(CLSID_StorageGroup, u"CDOEXM.StorageGroup",
                             FactoryOf<StorageGroupObject, IStorageGroup>());
  com::ComRegistry::Register(CLSID_MailboxStoreDB, u"CDOEXM.MailboxStoreDB",
                             FactoryOf<MailboxStoreObject, IMailboxStoreDB>());
  com::ComRegistry::Register(CLSID_PublicStoreDB, u"CDOEXM.PublicStoreDB",
                             FactoryOf<PublicStoreObject, IPublicStoreDB>());
  com::ComRegistry::Register(CLSID_FolderTree, u"CDOEXM.FolderTree", FactoryOf<FolderTreeObject, IFolderTree>());
  com::ComRegistry::Register(CLSID_Person, u"CDO.Person", FactoryOf<PersonObject, IPerson>());
  com::ComRegistry::Register(CLSID_Connection, u"ADODB.Connection", FactoryOf<ConnectionObject, Connection>());
  com::ComRegistry::Register(CLSID_Command, u"ADODB.Command", FactoryOf<CommandObject, Command>());
}

void CdoexmControl::FailOpen(const std::u16string& part) {
  ControlState& c = Control();
  std::lock_guard<std::mutex> guard(c.lock);
  c.failOpen.push_back(part);
}

void CdoexmControl::FailProperty(const std::u16string& name) {
  ControlState& c = Control();
  std::lock_guard<std::mutex> guard(c.lock);
  c.failProperty.push_back(name);
}

void CdoexmControl::Reset() {
  ControlState& c = Control();
  std::lock_guard<std::mutex> guard(c.lock);
  c.failOpen.clear();
  c.failProperty.clear();
}

}  // namespace vq::admin

HRESULT ADsGetObject(LPCWSTR path, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  std::shared_ptr<vq::lab::Lab> lab = vq::lab::CurrentLab::Get();
  if (!lab) return E_FAIL;
  std::u16string text = VqWideView(path) == std::u16string_view() ? std::u16string() : std::u16string(VqWideView(path));
  if (vq::admin::OpenRefused(text)) return VQ_E_NO_SUCH_OBJECT;
  std::u16string expected = u"LDAP://" + lab->organisation().directoryServer + u"/RootDSE";
  if (VqWcsICmp(text.c_str(), expected.c_str()) != 0) return VQ_E_NO_SUCH_OBJECT;
  vq::com::ComPtr<IADs> root =
      vq::com::ComPtr<IADs>::Adopt(new vq::admin::RootObject(lab->organisation().configurationDn));
  return root->QueryInterface(iid, object);
}
