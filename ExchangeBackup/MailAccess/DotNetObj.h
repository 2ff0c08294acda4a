// A proxy for one instance of a managed type of the EWS adapter, called late
// bound by member name through its type (CDotNetClass) in a hosted runtime
// (CDotNetRun, not owned).
#pragma once

#include <new>
#include <string>
#include <vector>

#include "ExchangeBackup/MailAccess/DotNetRun.h"
#include "Platform/Com/Variant.h"

class CDotNetObj {
 public:
  // Stores the run; with a type name too, the class is the run's LoadClass.
  CDotNetObj(CDotNetRun* run, const char16_t* typeName);
  virtual ~CDotNetObj() = default;
  CDotNetObj(const CDotNetObj&) = delete;
  CDotNetObj& operator=(const CDotNetObj&) = delete;

  // What the managed calls of the proxies answer.
  enum CallResult { kCallDone = 0, kCallFailed = -1 };

  // The managed "Initialize": kCallDone when it answered 0, else
  // kCallFailed.
  virtual int Initialize();
  // The managed "UnInitialize"; its result is ignored.
  virtual void UnInitialize();

  // True when the run and the class are set and the instance is an object.
  bool IsValid() const;
  // True once a member call could not be made or failed (an answer of
  // nothing is no failure): what was listed through this proxy may be
  // incomplete.
  bool CallFailed() const { return m_callFailed; }
  std::u16string GetAttribute(const std::u16string& name);
  void SetAttribute(const std::u16string& name, const std::u16string& value);

 protected:
  // Calls the member on the instance: true when the call was made.
  bool Invoke(const char16_t* member, const std::vector<vq::com::ComVariant>& arguments, VARIANT* result);
  // The 32-bit value of a non-empty result; false when it holds none.
  static bool Int32Of(const VARIANT& value, int32_t* out);
  // Argument kinds of the managed members.
  static vq::com::ComVariant Index(int32_t index);

  // A count member: its 32-bit value, or 0. Without a class the operation's
  // failed-step line is written.
  int32_t CallCount(const char16_t* operation, const char16_t* member);
  // An object member: the proxy of the result's type over it, in this
  // object's runtime; null for no object, or for a proxy that is not valid.
  template <class Proxy>
  Proxy* CallObject(const char16_t* operation, const char16_t* member,
                    const std::vector<vq::com::ComVariant>& arguments) {
    if (m_pClass == nullptr) {
      FailNoClass(operation, __LINE__);
      return nullptr;
    }
    vq::com::ComVariant result;
    if (!Invoke(member, arguments, &result) || (result.vt != VT_UNKNOWN && result.vt != VT_DISPATCH)) return nullptr;
    Proxy* proxy = new (std::nothrow) Proxy(m_pRun, result);
    if (proxy != nullptr && !proxy->IsValid()) {
      delete proxy;
      return nullptr;
    }
    return proxy;
  }
  static void FailNoClass(const char16_t* operation, int line);

  CDotNetRun* m_pRun;
  vq::com::ComVariant m_instance;
  CDotNetClass* m_pClass = nullptr;
  bool m_callFailed = false;
};
