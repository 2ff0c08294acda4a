// Start-up, logon, sessions, profiles and the address book of the
// mail-store stand-in.
#include <atomic>
#include <cstring>

#include <nlohmann/json.hpp>

#include "Platform/Lab/CurrentLab.h"
#include "Platform/Lab/LabIdentity.h"
#include "Platform/Mapi/LabInterfaces.h"
#include "Platform/Mapi/LabMailStore.h"
#include "Platform/Mapi/LabProperties.h"
#include "Platform/Mapi/MapiAlloc.h"
#include "Platform/Mapi/MapiCallLog.h"
#include "Platform/Mapi/MemoryTable.h"
#include "Platform/Mapi/PropValueCopy.h"
#include "Platform/Win32/WideFormat.h"
#include "Platform/Win32/WideText.h"

// The ids of MAPI's own interfaces differ only in the first field; the Exchange one does not
// follow that pattern.
const IID IID_IMAPISession = {0x00020300, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IProfSect = {0x00020304, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IMsgStore = {0x00020306, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IAddrBook = {0x00020309, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IABContainer = {0x0002030D, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IExchangeManageStore = {0x559D10B0, 0xA772, 0x11CD, {0x9B, 0xC8, 0x00, 0xAA, 0x00, 0x2F, 0xC4, 0x5A}};
// Kept as raw bytes because OpenProfileSection compares it with the caller's id by memcmp.
const MAPIUID pbGlobalProfileSectionGuid = {
    {0x13, 0xDB, 0xB0, 0xC8, 0xAA, 0x05, 0x10, 0x1A, 0x9B, 0xB0, 0x00, 0xAA, 0x00, 0x2F, 0xC4, 0x5A}};

namespace vq::mapi {

namespace {

using nlohmann::json;

// Successful MAPIInitialize calls not yet undone by MAPIUninitialize. Logon and profile
// administration refuse to work while it is zero.
std::atomic<int> g_initialized{0};
// Names the state document that holds the profiles: an object keyed by lower-case profile name,
// where each value has the "name" as given and an array of "services".
const char kProfiles[] = "mapi-profiles";

// Writes the high half of each byte first, in lower case: 0xC8 becomes "c8". Service uids are
// stored and compared in this form, so a change of case here would stop stored ones from matching.
std::string Hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

// Folds ASCII letters only; other bytes stay as they are, so accented names that differ in case
// get different profile keys.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

// The profile's key in the document: names compare without regard to case.
std::string ProfileKey(const char* name) { return Lower(name ? name : ""); }

// Profiles belong to the computer they were made on: the document keeps
// each computer's profiles apart (by its name, without regard to case), so
// that servers sharing one state folder never log on through each other's
// profiles.
std::string MachineKey(const lab::Lab& lab) { return Lower(VqWideToAnsi(lab.localHost().computerName)); }

json ReadProfiles(lab::Lab& lab) {
  json doc;
  if (!lab.state().Read(kProfiles, &doc).ok() || !doc.is_object()) return json::object();
  auto machine = doc.find(MachineKey(lab));
  if (machine == doc.end() || !machine->is_object()) return json::object();
  json profiles = std::move(*machine);
  return profiles;
}

HRESULT ChangeProfiles(lab::Lab& lab, const std::function<HRESULT(json&)>& change) {
  HRESULT hr = S_OK;
  const std::string machine = MachineKey(lab);
  lab::LabStatus status = lab.state().Update(kProfiles, [&](json& doc) {
    if (!doc.is_object()) doc = json::object();
    json& profiles = doc[machine];
    if (!profiles.is_object()) profiles = json::object();
    hr = change(profiles);
  });
  return status.ok() ? hr : MAPI_E_DISK_ERROR;
}

// The configured server of the profile's first Exchange service, or empty.
std::string HomeServer(const json& profile) {
  // A profile fresh from CreateProfile has an empty services array and so no server, which
  // MAPILogonEx reports as MAPI_E_UNCONFIGURED.
  if (!profile.is_object() || !profile.contains("services")) return {};
  for (const json& service : profile["services"])
    if (service.value("configured", false)) return service.value("server", "");
  return {};
}

// With no current lab the caller gets a network error, as if the server could not be reached, and
// *lab is null.
HRESULT NeedLab(std::shared_ptr<lab::Lab>* lab) {
  *lab = lab::CurrentLab::Get();
  return *lab ? S_OK : MAPI_E_NETWORK_ERROR;
}

PropertyBag Row(std::initializer_list<std::pair<ULONG, std::u16string>> texts) {
  PropertyBag bag;
  for (const auto& t : texts) PutText(&bag, t.first, t.second);
  return bag;
}

// ---------------------------------------------------------------------------
// Profiles.

class LabProfSect : public LabProp<IProfSect> {
 public:
  // The server is a snapshot taken when the section is opened; a later ConfigureMsgService doesn't
  // alter it. Without a server the bag stays empty, so a reader finds no such property.
  explicit LabProfSect(const std::string& homeServer) {
    if (!homeServer.empty()) PutAnsi(&bag_, PR_PROFILE_HOME_SERVER, homeServer);
  }

 protected:
  void* FindInterface(REFIID iid) override { return AnswerOf<IProfSect>(this, iid, {&IID_IMAPIProp, &IID_IProfSect}); }
  const char* Kind() const override { return "IProfSect"; }
};

class LabServiceAdmin : public vq::com::ComObject<IMsgServiceAdmin> {
 public:
  LabServiceAdmin(std::shared_ptr<lab::Lab> lab, std::string profile)
      : lab_(std::move(lab)), profile_(std::move(profile)) {}

  HRESULT GetMsgServiceTable(ULONG, LPMAPITABLE* table) override {
    if (!table) return MAPI_E_INVALID_PARAMETER;
    *table = nullptr;
    HRESULT hr = S_OK;
    // ShouldFail lets a call be made to fail by its name, with the error in hr. The out pointer is
    // already null here, so a forced failure never leaves a stale one; the other methods keep the
    // same order.
    if (ShouldFail("IMsgServiceAdmin::GetMsgServiceTable", &hr)) return hr;
    json profiles = ReadProfiles(*lab_);
    std::vector<PropertyBag> rows;
    if (profiles.contains(ProfileKey(profile_.c_str())))
      for (const json& service : profiles[ProfileKey(profile_.c_str())]["services"]) {
        PropertyBag row;
        // Turns the stored hex back into raw bytes, the form in which ConfigureMsgService expects
        // the uid from its caller.
        PutBinary(&row, PR_SERVICE_UID, Unhex(service.value("uid", "")));
        PutText(&row, PR_DISPLAY_NAME_W, VqAnsiToWide(service.value("display", "")));
        PutAnsi(&row, PR_SERVICE_NAME_A, service.value("name", ""));
        rows.push_back(std::move(row));
      }
    *table = new MemoryTable("services", std::move(rows), {PR_SERVICE_UID, PR_DISPLAY_NAME_W});
    return S_OK;
  }

  HRESULT CreateMsgService(LPSTR service, LPSTR displayName, ULONG_PTR, ULONG flags) override {
    LogCallFormat("IMsgServiceAdmin::CreateMsgService profile=%s service=%s flags=0x%X", profile_.c_str(),
                  service ? service : "", flags);
    HRESULT hr = S_OK;
    if (ShouldFail("IMsgServiceAdmin::CreateMsgService", &hr)) return hr;
    if (!service || VqStrICmp(service, "MSEMS") != 0) return MAPI_E_NOT_FOUND;
    return ChangeProfiles(*lab_, [&](json& doc) -> HRESULT {
      std::string key = ProfileKey(profile_.c_str());
      if (!doc.contains(key)) return MAPI_E_NOT_FOUND;
      json& services = doc[key]["services"];
      lab::Md5Digest uid = lab::Md5(key + "/" + service + "/" + std::to_string(services.size()));
      services.push_back({{"uid", Hex(uid.data(), uid.size())},
                          {"name", service},
                          {"display", displayName ? displayName : service},
                          {"configured", false}});
      return S_OK;
    });
  }

  HRESULT DeleteMsgService(LPMAPIUID) override { return MAPI_E_NO_SUPPORT; }

  HRESULT ConfigureMsgService(LPMAPIUID uid, ULONG_PTR, ULONG flags, ULONG count, LPSPropValue values) override {
    std::string server, user;
    LONG configFlags = 0;
    for (ULONG i = 0; values && i < count; ++i) {
      if (values[i].ulPropTag == PR_PROFILE_UNRESOLVED_SERVER && values[i].Value.lpszA) server = values[i].Value.lpszA;
      if (values[i].ulPropTag == PR_PROFILE_UNRESOLVED_NAME && values[i].Value.lpszA) user = values[i].Value.lpszA;
      if (values[i].ulPropTag == PR_PROFILE_CONFIG_FLAGS) configFlags = values[i].Value.l;
    }
    LogCallFormat("IMsgServiceAdmin::ConfigureMsgService profile=%s server=%s user=%s configFlags=0x%X flags=0x%X",
                  profile_.c_str(), server.c_str(), user.c_str(), static_cast<unsigned>(configFlags), flags);
    HRESULT hr = S_OK;
    if (ShouldFail("IMsgServiceAdmin::ConfigureMsgService", &hr)) return hr;
    if (!uid) return MAPI_E_INVALID_PARAMETER;
    const lab::Server* home = lab_->FindServer(VqAnsiToWide(server));
    if (!home) return MAPI_E_NETWORK_ERROR;
    if (FAILED(hr = ResolveAccount(user))) return hr;
    std::string wanted = Hex(uid->ab, sizeof uid->ab);
    return ChangeProfiles(*lab_, [&](json& doc) -> HRESULT {
      std::string key = ProfileKey(profile_.c_str());
      if (!doc.contains(key)) return MAPI_E_NOT_FOUND;
      for (json& service : doc[key]["services"])
        if (service.value("uid", "") == wanted) {
          service["server"] = VqWideToAnsi(home->name);
          service["user"] = user;
          service["configFlags"] = configFlags;
          service["configured"] = true;
          return S_OK;
        }
      return MAPI_E_NOT_FOUND;
    });
  }

  HRESULT OpenProfileSection(LPMAPIUID uid, LPCIID, ULONG, IProfSect** section) override {
    if (!section) return MAPI_E_INVALID_PARAMETER;
    *section = nullptr;
    HRESULT hr = S_OK;
    if (ShouldFail("IMsgServiceAdmin::OpenProfileSection", &hr)) return hr;
    // The global section is the sole one offered; a null uid is answered like an unknown one.
    if (!uid || std::memcmp(uid->ab, pbGlobalProfileSectionGuid.ab, 16) != 0) return MAPI_E_NOT_FOUND;
    json profiles = ReadProfiles(*lab_);
    std::string key = ProfileKey(profile_.c_str());
    if (!profiles.contains(key)) return MAPI_E_NOT_FOUND;
    *section = new LabProfSect(HomeServer(profiles[key]));
    return S_OK;
  }

 private:
  static std::string Unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
  }

  // An account name resolves unless it is ambiguous: more than one mailbox
  // whose alias or display name begins with it and none equal to it. "=name"
  // asks for an exact match and is never ambiguous.
  HRESULT ResolveAccount(const std::string& user) const {
    if (user.empty()) return MAPI_E_INVALID_PARAMETER;
    if (user[0] == '=') return S_OK;
    std::string want = Lower(user);
    int prefixed = 0;
    // With aliases "anna", "anton" and "ann", the name "an" is ambiguous, while "ann" matches
    // exactly and resolves. The exact match may come after several prefix matches, so the count is
    // judged only when the loop is done.
    for (const lab::Mailbox* mailbox : lab_->Mailboxes()) {
      std::string alias = Lower(VqWideToAnsi(mailbox->alias)), name = Lower(VqWideToAnsi(mailbox->displayName));
      if (alias == want || name == want) return S_OK;
      // One mailbox counts once, even when both its alias and its display name begin with the
      // text.
      if (alias.compare(0, want.size(), want) == 0 || name.compare(0, want.size(), want) == 0) ++prefixed;
    }
    // A name that matches no mailbox also passes; only ambiguity is refused here.
    return prefixed > 1 ? MAPI_E_AMBIGUOUS_RECIP : S_OK;
  }

  std::shared_ptr<lab::Lab> lab_;
  std::string profile_;
};

class LabProfAdmin : public vq::com::ComObject<IProfAdmin> {
 public:
  explicit LabProfAdmin(std::shared_ptr<lab::Lab> lab) : lab_(std::move(lab)) {}

  HRESULT GetProfileTable(ULONG, LPMAPITABLE* table) override {
    if (!table) return MAPI_E_INVALID_PARAMETER;
    *table = nullptr;
    HRESULT hr = S_OK;
    if (ShouldFail("IProfAdmin::GetProfileTable", &hr)) return hr;
    std::vector<PropertyBag> rows;
    json profiles = ReadProfiles(*lab_);
    // The json object iterates in key order, so rows come sorted by lower-case name and not by
    // time of creation.
    for (const auto& entry : profiles.items()) {
      PropertyBag row;
      // Shows the name in the case it was created with; the key serves only if no name was stored.
      std::string name = entry.value().value("name", entry.key());
      PutAnsi(&row, PR_DISPLAY_NAME_A, name);
      rows.push_back(std::move(row));
    }
    *table = new MemoryTable("profiles", std::move(rows), {PR_DISPLAY_NAME_A});
    return S_OK;
  }

  HRESULT CreateProfile(LPSTR name, LPSTR, ULONG_PTR, ULONG flags) override {
    LogCallFormat("IProfAdmin::CreateProfile profile=%s flags=0x%X", name ? name : "", flags);
    HRESULT hr = S_OK;
    if (ShouldFail("IProfAdmin::CreateProfile", &hr)) return hr;
    if (!name || !*name) return MAPI_E_INVALID_PARAMETER;
    return ChangeProfiles(*lab_, [&](json& doc) -> HRESULT {
      std::string key = ProfileKey(name);
      if (doc.contains(key)) return MAPI_E_NO_ACCESS;
      doc[key] = {{"name", name}, {"services", json::array()}};
      return S_OK;
    });
  }

  HRESULT DeleteProfile(LPSTR name, ULONG flags) override {
    LogCallFormat("IProfAdmin::DeleteProfile profile=%s flags=0x%X", name ? name : "", flags);
    HRESULT hr = S_OK;
    if (ShouldFail("IProfAdmin::DeleteProfile", &hr)) return hr;
    return ChangeProfiles(*lab_,
                          [&](json& doc) -> HRESULT { return doc.erase(ProfileKey(name)) ? S_OK : MAPI_E_NOT_FOUND; });
  }

  HRESULT AdminServices(LPSTR name, LPSTR, ULONG_PTR, ULONG flags, IMsgServiceAdmin** admin) override {
    if (!admin) return MAPI_E_INVALID_PARAMETER;
    *admin = nullptr;
    HRESULT hr = S_OK;
    if (ShouldFail("IProfAdmin::AdminServices", &hr)) return hr;
    // Checked now so that a wrong name fails here and not at the first use of the returned object.
    if (!name || !ReadProfiles(*lab_).contains(ProfileKey(name))) return MAPI_E_NOT_FOUND;
    *admin = new LabServiceAdmin(lab_, name);
    return S_OK;
  }

 private:
  std::shared_ptr<lab::Lab> lab_;
};

// ---------------------------------------------------------------------------
// Address book.

std::string ContainerEntryId(size_t index) {
  // Ten bytes in all: four zero flag bytes, a four-byte marker, and the index with its low byte
  // first, so index 258 ends in 02 01. LabAddrBook::OpenEntry takes the id apart again, so the two
  // must change together.
  std::string id(4, '\0');
  id += "VQAB";
  id.push_back(static_cast<char>(index & 0xFF));
  id.push_back(static_cast<char>((index >> 8) & 0xFF));
  return id;
}

class LabAbContainer : public LabProp<IABContainer> {
 public:
  // index -1: the root, whose hierarchy lists the lab's containers.
  LabAbContainer(std::shared_ptr<lab::Lab> lab, long index) : lab_(std::move(lab)), index_(index) {
    PutLong(&bag_, PR_OBJECT_TYPE, MAPI_ABCONT);
    if (index_ >= 0)
      PutText(&bag_, PR_DISPLAY_NAME_W, lab_->organisation().addressBook[static_cast<size_t>(index_)].name);
  }

  HRESULT GetContentsTable(ULONG, LPMAPITABLE* table) override {
    if (!table) return MAPI_E_INVALID_PARAMETER;
    *table = nullptr;
    HRESULT hr = S_OK;
    if (ShouldFail("IABContainer::GetContentsTable", &hr)) return hr;
    std::vector<PropertyBag> rows;
    if (index_ >= 0)
      for (const lab::AddressEntry& entry : lab_->organisation().addressBook[static_cast<size_t>(index_)].entries) {
        PropertyBag row = Row({{PR_DISPLAY_NAME_W, entry.displayName},
                               {PR_EMAIL_ADDRESS_W, entry.emailAddress},
                               {PR_SMTP_ADDRESS_W, entry.smtpAddress}});
        PutLong(&row, PR_OBJECT_TYPE, entry.objectType);
        rows.push_back(std::move(row));
      }
    *table = new MemoryTable("address book contents", std::move(rows), {PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W});
    return S_OK;
  }

  HRESULT GetHierarchyTable(ULONG flags, LPMAPITABLE* table) override {
    LogCallFormat("IABContainer::GetHierarchyTable flags=0x%X", flags);
    if (!table) return MAPI_E_INVALID_PARAMETER;
    *table = nullptr;
    HRESULT hr = S_OK;
    if (ShouldFail("IABContainer::GetHierarchyTable", &hr)) return hr;
    std::vector<PropertyBag> rows;
    if (index_ < 0) {
      const auto& containers = lab_->organisation().addressBook;
      for (size_t i = 0; i < containers.size(); ++i) {
        PropertyBag row = Row({{PR_DISPLAY_NAME_W, containers[i].name}});
        PutBinary(&row, PR_ENTRYID, ContainerEntryId(i));
        PutLong(&row, PR_OBJECT_TYPE, MAPI_ABCONT);
        rows.push_back(std::move(row));
      }
    }
    *table = new MemoryTable("address book hierarchy", std::move(rows), {PR_ENTRYID, PR_DISPLAY_NAME_W});
    return S_OK;
  }

  // Containers are opened through LabAddrBook::OpenEntry, with the entry ids from the hierarchy
  // table.
  HRESULT OpenEntry(ULONG, LPENTRYID, LPCIID, ULONG, ULONG*, IUnknown** object) override {
    if (object) *object = nullptr;
    return MAPI_E_NO_SUPPORT;
  }

 protected:
  void* FindInterface(REFIID iid) override {
    return AnswerOf<IABContainer>(this, iid, {&IID_IMAPIProp, &IID_IMAPIContainer, &IID_IABContainer});
  }
  const char* Kind() const override { return "IABContainer"; }

 private:
  std::shared_ptr<lab::Lab> lab_;
  long index_;
};

class LabAddrBook : public LabProp<IAddrBook> {
 public:
  explicit LabAddrBook(std::shared_ptr<lab::Lab> lab) : lab_(std::move(lab)) {
    PutLong(&bag_, PR_OBJECT_TYPE, MAPI_ADDRBOOK);
  }

  HRESULT OpenEntry(ULONG size, LPENTRYID entryId, LPCIID, ULONG, ULONG* objectType, IUnknown** object) override {
    if (!object) return MAPI_E_INVALID_PARAMETER;
    *object = nullptr;
    HRESULT hr = S_OK;
    if (ShouldFail("IAddrBook::OpenEntry", &hr)) return hr;
    // Stays -1, the root, when the caller gives neither a size nor an id.
    long index = -1;
    if (size || entryId) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(entryId);
      // Pointer and size are tested first because memcmp reads bytes 4 to 7. The flag bytes before
      // them are not compared.
      if (!p || size != 10 || std::memcmp(p + 4, "VQAB", 4) != 0) return MAPI_E_UNKNOWN_ENTRYID;
      // Low byte first, as ContainerEntryId wrote it: 02 01 gives 258.
      index = p[8] | (p[9] << 8);
      if (static_cast<size_t>(index) >= lab_->organisation().addressBook.size()) return MAPI_E_NOT_FOUND;
    }
    if (objectType) *objectType = MAPI_ABCONT;
    *object = static_cast<IABContainer*>(new LabAbContainer(lab_, index));
    return S_OK;
  }

 protected:
  void* FindInterface(REFIID iid) override { return AnswerOf<IAddrBook>(this, iid, {&IID_IMAPIProp, &IID_IAddrBook}); }
  const char* Kind() const override { return "IAddrBook"; }

 private:
  std::shared_ptr<lab::Lab> lab_;
};

// ---------------------------------------------------------------------------
// Sessions.

class LabSession : public vq::com::ComObject<IMAPISession> {
 public:
  // The stores opened from this session share its SessionWorld, so the lab and the messages made
  // in it outlive the session object while such a store is still held.
  LabSession(std::shared_ptr<lab::Lab> lab, std::string profile, std::string user)
      : world_(std::make_shared<SessionWorld>()), profile_(std::move(profile)), user_(std::move(user)) {
    world_->lab = std::move(lab);
  }

  // Describes the code passed in; the session remembers no earlier error. The texts are UTF-16
  // whatever the flags say.
  HRESULT GetLastError(HRESULT result, ULONG flags, LPMAPIERROR* error) override {
    if (!error) return MAPI_E_INVALID_PARAMETER;
    *error = nullptr;
    HRESULT hr = S_OK;
    if (ShouldFail("IMAPISession::GetLastError", &hr)) return hr;
    std::u16string text = VqFormatString(u"The operation failed (0x%08X).", static_cast<unsigned>(result));
    std::u16string component = u"Lab mail store";
    void* block = nullptr;
    if (FAILED(hr = MAPIAllocateBuffer(sizeof(MAPIERROR), &block))) return hr;
    MAPIERROR* e = static_cast<MAPIERROR*>(block);
    // Clears the fields that are not set below, so the caller reads zeros there.
    std::memset(e, 0, sizeof *e);
    void* t = nullptr;
    void* c = nullptr;
    // Both texts are chained to block, so the caller releases everything with one MAPIFreeBuffer.
    // Sizes are in bytes and include the terminator: the 14 characters of the component name need
    // 30.
    if (FAILED(hr = MAPIAllocateMore(static_cast<ULONG>((text.size() + 1) * 2), block, &t)) ||
        FAILED(hr = MAPIAllocateMore(static_cast<ULONG>((component.size() + 1) * 2), block, &c))) {
      // Also frees the first text if only the second allocation failed.
      MAPIFreeBuffer(block);
      return hr;
    }
    std::memcpy(t, text.c_str(), (text.size() + 1) * 2);
    std::memcpy(c, component.c_str(), (component.size() + 1) * 2);
    e->lpszError = static_cast<LPWSTR>(t);
    e->lpszComponent = static_cast<LPWSTR>(c);
    e->ulLowLevelError = static_cast<ULONG>(result);
    *error = e;
    return S_OK;
  }

  HRESULT GetMsgStoresTable(ULONG, LPMAPITABLE* table) override {
    if (!table) return MAPI_E_INVALID_PARAMETER;
    *table = nullptr;
    HRESULT hr = S_OK;
    if (ShouldFail("IMAPISession::GetMsgStoresTable", &hr)) return hr;
    PropertyBag row;
    // Lists just the profile's own store, whose id is of kind 1 and needs no mailbox DN. Mailbox
    // stores are opened by ids of kind 2 and don't appear here.
    PutBinary(&row, PR_ENTRYID, MakeStoreEntryId(1, false, ""));
    PutText(&row, PR_DISPLAY_NAME_W, OwnStoreName());
    PutBool(&row, PR_DEFAULT_STORE, true);
    std::vector<PropertyBag> rows;
    rows.push_back(std::move(row));
    *table = new MemoryTable("message stores", std::move(rows), {PR_ENTRYID, PR_DISPLAY_NAME_W, PR_DEFAULT_STORE});
    return S_OK;
  }

  HRESULT OpenMsgStore(ULONG_PTR, ULONG entryIdSize, LPENTRYID entryId, LPCIID, ULONG flags,
                       IMsgStore** store) override {
    if (!store) return MAPI_E_INVALID_PARAMETER;
    *store = nullptr;
    int kind = 0;
    bool admin = false;
    std::string dn;
    bool parsed = ParseStoreEntryId(entryId, entryIdSize, &kind, &admin, &dn);
    LogCallFormat("IMAPISession::OpenMsgStore %s flags=0x%X",
                  !parsed     ? "store=?"
                  : kind == 1 ? "store=default"
                              : ("mailbox=" + dn).c_str(),
                  flags);
    HRESULT hr = S_OK;
    if (ShouldFail("IMAPISession::OpenMsgStore", &hr)) return hr;
    if (!parsed) return MAPI_E_INVALID_ENTRYID;
    if (kind == 1) {
      *store = new LabStore(world_, nullptr, OwnStoreName());
      return S_OK;
    }
    const lab::Mailbox* mailbox = world_->lab->FindMailbox(VqAnsiToWide(dn));
    if (!mailbox || !mailbox->valid || !mailbox->root) return MAPI_E_NOT_FOUND;
    if (!admin) return MAPI_E_NO_ACCESS;
    if (mailbox->database && !world_->lab->IsMounted(*mailbox->database)) return MAPI_E_FAILONEPROVIDER;
    *store = new LabStore(world_, mailbox, u"Mailbox - " + mailbox->displayName);
    return S_OK;
  }

  HRESULT OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID, ULONG flags, ULONG* objectType,
                    IUnknown** object) override {
    HRESULT hr = S_OK;
    if (ShouldFail("IMAPISession::OpenEntry", &hr)) {
      if (object) *object = nullptr;
      return hr;
    }
    // The null mailbox lets the entry come from any mailbox whose store this session has opened.
    return OpenLabEntry(world_, nullptr, entryIdSize, entryId, objectType, object);
  }

  HRESULT OpenAddressBook(ULONG_PTR, LPCIID, ULONG, IAddrBook** book) override {
    if (!book) return MAPI_E_INVALID_PARAMETER;
    *book = nullptr;
    HRESULT hr = S_OK;
    if (ShouldFail("IMAPISession::OpenAddressBook", &hr)) return hr;
    *book = new LabAddrBook(world_->lab);
    return S_OK;
  }

  // Bound to the profile that this session logged on with, whereas LabProfAdmin::AdminServices
  // takes a name.
  HRESULT AdminServices(ULONG, IMsgServiceAdmin** admin) override {
    if (!admin) return MAPI_E_INVALID_PARAMETER;
    *admin = nullptr;
    HRESULT hr = S_OK;
    if (ShouldFail("IMAPISession::AdminServices", &hr)) return hr;
    *admin = new LabServiceAdmin(world_->lab, profile_);
    return S_OK;
  }

  HRESULT Logoff(ULONG_PTR, ULONG flags, ULONG) override {
    LogCallFormat("IMAPISession::Logoff profile=%s flags=0x%X", profile_.c_str(), flags);
    world_->StopPrefetcher();
    world_->lab->MailboxWalked();
    return S_OK;
  }

 protected:
  void* FindInterface(REFIID iid) override { return AnswerOf<IMAPISession>(this, iid, {&IID_IMAPISession}); }

 private:
  // Built from the account name in the profile, without a lookup in the lab: the account "anna"
  // gives "Mailbox - anna", whatever the mailbox's display name is.
  std::u16string OwnStoreName() const { return u"Mailbox - " + VqAnsiToWide(user_); }

  std::shared_ptr<SessionWorld> world_;
  std::string profile_;
  std::string user_;
};

}  // namespace

}  // namespace vq::mapi

using namespace vq::mapi;

HRESULT MAPIInitialize(void*) {
  LogCall("MAPIInitialize");
  HRESULT hr = S_OK;
  if (ShouldFail("MAPIInitialize", &hr)) return hr;
  // Counted only on success, so a failed call needs no matching MAPIUninitialize.
  ++g_initialized;
  return S_OK;
}

void MAPIUninitialize() {
  LogCall("MAPIUninitialize");
  // A surplus call leaves the count at zero, so that the next MAPIInitialize still brings it to 1.
  if (g_initialized > 0) --g_initialized;
}

HRESULT MAPILogonEx(ULONG_PTR, const char16_t* profile, const char16_t*, ULONG flags, LPMAPISESSION* session) {
  std::string name = profile ? VqWideToAnsi(VqWideView(profile)) : std::string();
  LogCallFormat("MAPILogonEx profile=%s flags=0x%X", profile ? name.c_str() : "(default)", flags);
  if (!session) return MAPI_E_INVALID_PARAMETER;
  *session = nullptr;
  HRESULT hr = S_OK;
  if (ShouldFail("MAPILogonEx", &hr)) return hr;
  if (g_initialized <= 0) return MAPI_E_NOT_INITIALIZED;
  std::shared_ptr<vq::lab::Lab> lab;
  if (FAILED(hr = NeedLab(&lab))) return hr;
  json profiles = ReadProfiles(*lab);
  if (name.empty()) {
    if (!(flags & MAPI_USE_DEFAULT) || profiles.empty()) return MAPI_E_LOGON_FAILED;
    name = profiles.begin().value().value("name", profiles.begin().key());
  }
  std::string key = ProfileKey(name.c_str());
  if (!profiles.contains(key)) return MAPI_E_LOGON_FAILED;
  if (HomeServer(profiles[key]).empty()) return MAPI_E_UNCONFIGURED;
  std::string user;
  for (const json& service : profiles[key]["services"])
    if (service.value("configured", false)) user = service.value("user", "");
  if (!user.empty() && user[0] == '=') user.erase(0, 1);
  *session = new LabSession(lab, name, user);
  return S_OK;
}

HRESULT MAPIAdminProfiles(ULONG flags, IProfAdmin** admin) {
  LogCallFormat("MAPIAdminProfiles flags=0x%X", flags);
  if (!admin) return MAPI_E_INVALID_PARAMETER;
  *admin = nullptr;
  HRESULT hr = S_OK;
  if (ShouldFail("MAPIAdminProfiles", &hr)) return hr;
  if (g_initialized <= 0) return MAPI_E_NOT_INITIALIZED;
  std::shared_ptr<vq::lab::Lab> lab;
  if (FAILED(hr = NeedLab(&lab))) return hr;
  *admin = new LabProfAdmin(lab);
  return S_OK;
}

// The columns, restriction and sort order are set on the caller's table and stay in force after
// the call.
HRESULT HrQueryAllRows(LPMAPITABLE table, LPSPropTagArray columns, LPSRestriction restriction,
                       LPSSortOrderSet sortOrder, LONG maxRows, LPSRowSet* rows) {
  if (!table || !rows) return MAPI_E_INVALID_PARAMETER;
  *rows = nullptr;
  HRESULT hr = S_OK;
  if (ShouldFail("HrQueryAllRows", &hr)) return hr;
  if (columns && FAILED(hr = table->SetColumns(columns, 0))) return hr;
  if (restriction && FAILED(hr = table->Restrict(restriction, 0))) return hr;
  if (sortOrder && FAILED(hr = table->SortTable(sortOrder, 0))) return hr;
  ULONG count = 0;
  // Counted after the restriction, so the limit below applies to the matching rows only.
  if (FAILED(hr = table->GetRowCount(0, &count))) return hr;
  // Too many rows are an error, not a cut-off result: with maxRows 50, a table of 51 rows fails.
  // Zero or a negative limit means no limit.
  if (maxRows > 0 && count > static_cast<ULONG>(maxRows)) return MAPI_E_TABLE_TOO_BIG;
  // The table may have been read before, so the cursor goes back to the start; otherwise earlier
  // rows would be missing.
  if (FAILED(hr = table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr))) return hr;
  return table->QueryRows(static_cast<LONG>(count), 0, rows);
}

// On success the caller owns *value and frees it with MAPIFreeBuffer; on failure it is null.
HRESULT HrGetOneProp(LPMAPIPROP object, ULONG tag, LPSPropValue* value) {
  if (!object || !value) return MAPI_E_INVALID_PARAMETER;
  *value = nullptr;
  SizedSPropTagArray(1, tags) = {1, {tag}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  HRESULT hr = object->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values);
  if (FAILED(hr)) return hr;
  // GetProps can succeed overall although the property is missing, and then returns a value whose
  // tag has the type PT_ERROR. Comparing the full tag catches that case.
  if (!values || count != 1 || values[0].ulPropTag != tag) {
    // The error code lies inside the array, so it must be read before the array is freed.
    HRESULT error = values && PROP_TYPE(values[0].ulPropTag) == PT_ERROR ? values[0].Value.err : MAPI_E_NOT_FOUND;
    MAPIFreeBuffer(values);
    return error;
  }
  *value = values;
  return S_OK;
}

// Compares the whole tag, type included, so PR_DISPLAY_NAME_W doesn't find a PR_DISPLAY_NAME_A
// value, and a PT_ERROR entry counts as absent. The result points into the caller's array and
// lives no longer than it.
LPSPropValue PpropFindProp(LPSPropValue values, ULONG count, ULONG tag) {
  for (ULONG i = 0; values && i < count; ++i)
    if (values[i].ulPropTag == tag) return &values[i];
  return nullptr;
}
