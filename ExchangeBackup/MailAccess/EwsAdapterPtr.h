// Smart wrappers of the EWS COM adapter's interfaces, as the mail layer
// calls them: each call that the adapter answers with a failure raises
// vq::com::ComError with that result. Asking an object for another of its
// interfaces (As) does not raise; it returns the result.
#pragma once

#include <string>

#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Ews/EwsComAdapter.h"

namespace vq::mail {

// Raises ComError for a failed result.
void ThrowIfFailed(HRESULT hr);

class EwsObjectPtr {
 public:
  EwsObjectPtr() = default;
  // The object interface of an adapter object: the QueryInterface result.
  HRESULT From(IUnknown* object);
  explicit operator bool() const { return bool(p_); }

  std::u16string GetAttribute(const char16_t* name);
  LONG Initialize();
  void UnInitialize();

 private:
  vq::com::ComPtr<IQfEwsObject> p_;
};

class EwsFolderPtr {
 public:
  EwsFolderPtr() = default;
  HRESULT From(IUnknown* object);
  explicit operator bool() const { return bool(p_); }
  IQfEwsFolder* Get() const { return p_.Get(); }

  LONGLONG FolderCount();
  vq::com::ComPtr<IDispatch> GetFolder(LONGLONG index);
  LONGLONG EmailCount();
  vq::com::ComPtr<IDispatch> GetEmail(LONGLONG index);
  vq::com::ComPtr<IDispatch> Createfolder(const std::u16string& name, const std::u16string& containerClass);
  vq::com::ComPtr<IDispatch> CreateEmail(const std::u16string& messageClass, SAFEARRAY* bytes);

 private:
  vq::com::ComPtr<IQfEwsFolder> p_;
};

class EwsMessagePtr {
 public:
  EwsMessagePtr() = default;
  HRESULT From(IUnknown* object);
  explicit operator bool() const { return bool(p_); }

  // The content array; the caller destroys it. Null when the adapter gave none.
  SAFEARRAY* GetContent();

 private:
  vq::com::ComPtr<IQfEwsMessage> p_;
};

class EwsExchangePtr {
 public:
  EwsExchangePtr() = default;
  // CoCreateInstance of the adapter's class with the given class context.
  HRESULT Create(DWORD context);
  explicit operator bool() const { return bool(p_); }
  void Reset() { p_.Reset(); }

  LONGLONG Connect(const std::u16string& address, const std::u16string& domain, const std::u16string& user,
                   const std::u16string& password, int16_t trace);
  vq::com::ComPtr<IDispatch> OpenMailBox(const std::u16string& name);

 private:
  vq::com::ComPtr<IQfEwsExchange> p_;
};

}  // namespace vq::mail
