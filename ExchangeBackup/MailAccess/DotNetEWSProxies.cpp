// The operations of the four proxies of the managed EWS adapter.
#include "ExchangeBackup/MailAccess/DotNetEWSExchange.h"
#include "ExchangeBackup/MailAccess/EwsFailLog.h"

namespace {

using vq::com::ComVariant;

// VariantCopy duplicates a byte array rather than sharing it, so the argument list can free its
// copy while the caller keeps the original. The cost is a second copy of the message in memory
// during the call.
ComVariant Copy(const VARIANT& value) {
  ComVariant copy;
  VariantCopy(&copy, &value);
  return copy;
}

// The characters of a text argument do not outlive the call.
void Wipe(ComVariant* text) {
  if (text->vt != VT_BSTR || text->bstrVal == nullptr) return;
  // Volatile keeps the compiler from dropping these writes as dead stores, since the string is
  // freed soon afterwards without being read. The length comes from the BSTR itself, so embedded
  // zero characters do not end the loop early.
  volatile OLECHAR* units = text->bstrVal;
  for (UINT i = 0; i < SysStringLen(text->bstrVal); ++i) units[i] = 0;
}

}  // namespace

// The type is looked up in the given runtime, and copying the instance takes a further reference
// on it, so the caller's VARIANT may be cleared afterwards.
CDotNetEWSMail::CDotNetEWSMail(CDotNetRun* run, const VARIANT& instance) : CDotNetObj(run, kTypeName) {
  VariantCopy(&m_instance, &instance);
}

ComVariant CDotNetEWSMail::GetContent() {
  ComVariant result;
  if (m_pClass == nullptr) {
    FailNoClass(u"CDotNetEWSMail::GetContent", __LINE__);
    return result;
  }
  // A failed call leaves result empty and sets the proxy's failure flag; the caller tells the two
  // cases apart by the type of the result.
  Invoke(u"GetContent", {}, &result);
  return result;
}

CDotNetEWSFolder::CDotNetEWSFolder(CDotNetRun* run, const VARIANT& instance) : CDotNetObj(run, kTypeName) {
  VariantCopy(&m_instance, &instance);
}

int32_t CDotNetEWSFolder::FolderCount() { return CallCount(u"CDotNetEWSFolder::FolderCount", u"FolderCount"); }

CDotNetEWSFolder* CDotNetEWSFolder::GetFolder(int32_t index) {
  // CallObject checks the result and wraps it in a new proxy on the same runtime. Null can mean a
  // failed call or an answer without an object; CallFailed is set for the first.
  return CallObject<CDotNetEWSFolder>(u"CDotNetEWSFolder::GetFolder", u"GetFolder", {Index(index)});
}

CDotNetEWSFolder* CDotNetEWSFolder::Createfolder(const std::u16string& name, const std::u16string& containerClass) {
  return CallObject<CDotNetEWSFolder>(u"CDotNetEWSFolder::Createfolder", u"Createfolder",
                                      {ComVariant::Text(name), ComVariant::Text(containerClass)});
}

int32_t CDotNetEWSFolder::EmailCount() { return CallCount(u"CDotNetEWSFolder::EmailCount", u"EmailCount"); }

CDotNetEWSMail* CDotNetEWSFolder::GetEmail(int32_t index) {
  return CallObject<CDotNetEWSMail>(u"CDotNetEWSFolder::GetEmail", u"GetEmail", {Index(index)});
}

CDotNetEWSMail* CDotNetEWSFolder::CreateEmail(const std::u16string& messageClass, const VARIANT& bytes) {
  // The order of the list is the order of the managed member's parameters: class first, then the
  // bytes.
  return CallObject<CDotNetEWSMail>(u"CDotNetEWSFolder::CreateEmail", u"CreateEmail",
                                    {ComVariant::Text(messageClass), Copy(bytes)});
}

CDotNetEWSMail* CDotNetEWSFolder::CreateEmailFromPropSTM(const std::u16string& messageClass, const VARIANT& bytes) {
  return CallObject<CDotNetEWSMail>(u"CDotNetEWSFolder::CreateEmailFromPropSTM", u"CreateEmailFromPropSTM",
                                    {ComVariant::Text(messageClass), Copy(bytes)});
}

CDotNetEWSMailBox::CDotNetEWSMailBox(CDotNetRun* run, const VARIANT& instance) : CDotNetObj(run, kTypeName) {
  VariantCopy(&m_instance, &instance);
}

int32_t CDotNetEWSMailBox::FolderCount() { return CallCount(u"CDotNetEWSMailBox::FolderCount", u"FolderCount"); }

CDotNetEWSFolder* CDotNetEWSMailBox::GetFolder(int32_t index) {
  return CallObject<CDotNetEWSFolder>(u"CDotNetEWSMailBox::GetFolder", u"GetFolder", {Index(index)});
}

CDotNetEWSFolder* CDotNetEWSMailBox::Createfolder(const std::u16string& name, const std::u16string& containerClass) {
  return CallObject<CDotNetEWSFolder>(u"CDotNetEWSMailBox::Createfolder", u"Createfolder",
                                      {ComVariant::Text(name), ComVariant::Text(containerClass)});
}

// CDotNetObj is the first base, so the CDotNetRun part is not constructed yet when its pointer is
// passed. The null type name keeps the base constructor from calling LoadClass on it; Initialize
// does that later.
CDotNetEWSExchange::CDotNetEWSExchange() : CDotNetObj(static_cast<CDotNetRun*>(this), nullptr) {}

// Bases are destroyed in reverse order, CDotNetRun before CDotNetObj. Left to the base destructor,
// m_instance would be released after its runtime had gone.
CDotNetEWSExchange::~CDotNetEWSExchange() {
  // The managed instance goes before the runtime that holds it stops.
  m_instance.Clear();
}

int CDotNetEWSExchange::Initialize() {
  if (m_instance.vt != VT_EMPTY) return kCallDone;
  if (Init() != 1) return kCallFailed;
  m_pClass = LoadClass(kTypeName);
  if (m_pClass == nullptr) return kCallFailed;
  vq::com::ComBstr name(kTypeName);
  const HRESULT hr = Assembly()->CreateInstance(name.Get(), m_instance.Out());
  if (FAILED(hr)) {
    WriteFailStep(u"CDotNetEWSExchange::Initialize", __LINE__, static_cast<uint32_t>(hr));
    return kCallFailed;
  }
  return kCallDone;
}

int CDotNetEWSExchange::Connect(const std::u16string& address, const std::u16string& domain, const std::u16string& user,
                                const std::u16string& password, bool trace) {
  if (m_pClass == nullptr) {
    FailNoClass(u"CDotNetEWSExchange::Connect", __LINE__);
    return kCallFailed;
  }
  std::vector<ComVariant> arguments;
  arguments.push_back(ComVariant::Text(address));
  arguments.push_back(ComVariant::Text(domain));
  arguments.push_back(ComVariant::Text(user));
  arguments.push_back(ComVariant::Text(password));
  arguments.push_back(ComVariant::Bool(trace));
  ComVariant result;
  const bool called = Invoke(u"Connect", arguments, &result);
  Wipe(&arguments[3]);
  int32_t status = -1;
  return called && Int32Of(result, &status) && status == 0 ? kCallDone : kCallFailed;
}

CDotNetEWSMailBox* CDotNetEWSExchange::OpenMailBox(const std::u16string& name) {
  return CallObject<CDotNetEWSMailBox>(u"CDotNetEWSExchange::OpenMailBox", u"OpenMailBox", {ComVariant::Text(name)});
}
