/*
 * Turns the adapter's COM calls into C++ calls that return values and raise ComError on failure.
 * Each wrapper holds one interface pointer, filled by From through Ask or, for the exchange
 * object, by Create; both report failure as a result instead of raising. The other calls go
 * through Checked, so a wrapper must be filled before use, and their results go through
 * ThrowIfFailed.
 */
#include "ExchangeBackup/MailAccess/EwsAdapterPtr.h"

#include "Platform/Com/ComRuntime.h"

namespace vq::mail {
namespace {

using vq::com::ComBstr;
using vq::com::ComPtr;

template <class Interface>
HRESULT Ask(IUnknown* object, REFIID iid, ComPtr<Interface>* out) {
  // Emptied first, so a failed query leaves the wrapper empty rather than holding the previous
  // object.
  out->Reset();
  if (object == nullptr) return E_POINTER;
  return object->QueryInterface(iid, out->OutVoid());
}

// A call on a wrapper that holds no interface raises as the generated
// wrappers do.
template <class Interface>
Interface* Checked(const ComPtr<Interface>& p) {
  if (!p) throw vq::com::ComError(E_POINTER);
  return p.Get();
}

// The characters of a secret do not outlive the call.
void Wipe(ComBstr* text) {
  // The volatile pointer keeps the compiler from dropping the writes as dead stores just before
  // the string is freed.
  volatile OLECHAR* units = text->Get();
  for (UINT i = 0; units != nullptr && i < text->Length(); ++i) units[i] = 0;
}

}  // namespace

void ThrowIfFailed(HRESULT hr) {
  // Success codes other than S_OK pass: S_FALSE (1) does not raise, while E_POINTER (0x80004003)
  // has its top bit set and does.
  if (FAILED(hr)) throw vq::com::ComError(hr);
}

HRESULT EwsObjectPtr::From(IUnknown* object) { return Ask(object, IID_IQfEwsObject, &p_); }

std::u16string EwsObjectPtr::GetAttribute(const char16_t* name) {
  ComBstr value;
  // The temporary name string lives until the end of this statement, which covers the call. The
  // returned string is owned by value and freed with it.
  ThrowIfFailed(Checked(p_)->GetAttribute(ComBstr(name).Get(), value.Out()));
  return value.Text();
}

LONG EwsObjectPtr::Initialize() {
  // Starts at -1 so that a call which succeeds without setting a status does not pass for the 0
  // that callers test for.
  LONG status = -1;
  ThrowIfFailed(Checked(p_)->Initialize(&status));
  return status;
}

void EwsObjectPtr::UnInitialize() { ThrowIfFailed(Checked(p_)->UnInitialize()); }

HRESULT EwsFolderPtr::From(IUnknown* object) { return Ask(object, IID_IQfEwsFolder, &p_); }

LONGLONG EwsFolderPtr::FolderCount() {
  // Starts at 0, so a count the adapter leaves unset makes the callers' loops run no rounds.
  LONGLONG count = 0;
  ThrowIfFailed(Checked(p_)->FolderCount(&count));
  return count;
}

ComPtr<IDispatch> EwsFolderPtr::GetFolder(LONGLONG index) {
  ComPtr<IDispatch> folder;
  ThrowIfFailed(Checked(p_)->GetFolder(index, folder.Out()));
  // Can be null even though the call succeeded; the listing loops skip such an entry.
  return folder;
}

LONGLONG EwsFolderPtr::EmailCount() {
  LONGLONG count = 0;
  ThrowIfFailed(Checked(p_)->EmailCount(&count));
  return count;
}

ComPtr<IDispatch> EwsFolderPtr::GetEmail(LONGLONG index) {
  ComPtr<IDispatch> message;
  ThrowIfFailed(Checked(p_)->GetEmail(index, message.Out()));
  return message;
}

ComPtr<IDispatch> EwsFolderPtr::Createfolder(const std::u16string& name, const std::u16string& containerClass) {
  ComPtr<IDispatch> folder;
  ThrowIfFailed(Checked(p_)->Createfolder(ComBstr(name).Get(), ComBstr(containerClass).Get(), folder.Out()));
  return folder;
}

ComPtr<IDispatch> EwsFolderPtr::CreateEmail(const std::u16string& messageClass, SAFEARRAY* bytes) {
  ComPtr<IDispatch> message;
  // The array is lent for the call and stays with the caller, which destroys it.
  ThrowIfFailed(Checked(p_)->CreateEmail(ComBstr(messageClass).Get(), bytes, message.Out()));
  return message;
}

HRESULT EwsMessagePtr::From(IUnknown* object) { return Ask(object, IID_IQfEwsMessage, &p_); }

SAFEARRAY* EwsMessagePtr::GetContent() {
  SAFEARRAY* content = nullptr;
  ThrowIfFailed(Checked(p_)->GetContent(&content));
  return content;
}

HRESULT EwsExchangePtr::Create(DWORD context) {
  // Any earlier adapter object is released first, so a failed creation leaves the wrapper empty.
  p_.Reset();
  return CoCreateInstance(CLSID_QfEwsAdapter, nullptr, context, IID_IQfEwsExchange, p_.OutVoid());
}

LONGLONG EwsExchangePtr::Connect(const std::u16string& address, const std::u16string& domain,
                                 const std::u16string& user, const std::u16string& password, int16_t trace) {
  // A named variable rather than a temporary like the other arguments, because it has to outlive
  // the call to be wiped.
  ComBstr secret(password);
  LONGLONG result = -1;
  const HRESULT hr = Checked(p_)->Connect(ComBstr(address).Get(), ComBstr(domain).Get(), ComBstr(user).Get(),
                                          secret.Get(), trace, &result);
  // The wipe comes between the call and the check, so the copy is cleared also when the adapter
  // reports a failure and ThrowIfFailed raises.
  Wipe(&secret);
  ThrowIfFailed(hr);
  return result;
}

ComPtr<IDispatch> EwsExchangePtr::OpenMailBox(const std::u16string& name) {
  ComPtr<IDispatch> mailbox;
  ThrowIfFailed(Checked(p_)->OpenMailBox(ComBstr(name).Get(), mailbox.Out()));
  return mailbox;
}

}  // namespace vq::mail
