// The managed EWS adapter assembly "QfEWSAdapter" as the runtime host stand-in
// offers it: its types, their members by name, and the instances, which
// answer from the lab's Exchange Web Services (Platform/Ews/EwsService.h).
//
// Types and members (arguments and results are VARIANTs):
//   QfEWSAdapter.CQfEWSExchange  Connect(address, domain, user, password: BSTR,
//                                trace: BOOL) -> I4 (0 connected);
//                                OpenMailBox(name: BSTR) -> mailbox or nothing
//   QfEWSAdapter.CQfEWSMailbox   FolderCount() -> I4; GetFolder(index: I4) ->
//                                folder or nothing; Createfolder(name, class:
//                                BSTR) -> folder or nothing
//   QfEWSAdapter.CQfEWSFolder    the mailbox's members and EmailCount() -> I4;
//                                GetEmail(index: I4) -> message or nothing;
//                                CreateEmail and CreateEmailFromPropSTM(class:
//                                BSTR, bytes: UI1 array) -> message or nothing
//   QfEWSAdapter.CQfEWSMessage   GetContent() -> UI1 array (a .msg file)
// and every type: Initialize() -> I4 (0 ready), UnInitialize(),
// GetAttribute(name: BSTR) -> BSTR, SetAttribute(name, value: BSTR).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Platform/Com/ComTypes.h"
#include "Platform/Com/Variant.h"

namespace vq::dotnet {

extern const IID IID_ManagedObject;

// An instance of a managed type of the adapter.
struct ManagedObject : IUnknown {
  virtual const std::u16string& TypeName() const = 0;
  // Calls a member; the arguments in order. E_INVALIDARG for arguments of the
  // wrong number or kinds.
  virtual HRESULT Call(const std::u16string& member, const std::vector<VARIANT>& arguments, VARIANT* result) = 0;

 protected:
  ~ManagedObject() = default;
};

constexpr char16_t kAdapterAssembly[] = u"QfEWSAdapter";

bool IsAdapterType(std::u16string_view typeName);
bool TypeHasMember(std::u16string_view typeName, std::u16string_view member);
// A new instance (one reference) of a type that can be created by name (the
// exchange type only); null otherwise.
ManagedObject* CreateAdapterInstance(std::u16string_view typeName);

}  // namespace vq::dotnet
