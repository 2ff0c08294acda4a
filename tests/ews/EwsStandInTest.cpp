// The stand-ins of the .NET runtime host and of the EWS COM adapter answer
// from the lab as the mail layer relies on.
#include <gtest/gtest.h>

#include "Platform/Com/ComPtr.h"
#include "Platform/Com/ComRuntime.h"
#include "Platform/DotNet/ClrHost.h"
#include "Platform/Ews/EwsComAdapter.h"
#include "Platform/Ews/EwsService.h"
#include "Platform/Lab/LabText.h"
#include "tests/ews/EwsLab.h"

namespace {

using vq::com::ComBstr;
using vq::com::ComPtr;

struct RuntimeCase {
  const char* runtimes;  // JSON list of the host's "dotNet"
  bool library;
  bool clrCreateInstance;
  bool corBind;
};

TEST(DotNetHostStandIn, ExportsFollowTheInstalledRuntimes) {
  // Without a runtime the library itself is missing. Version 2 alone offers only the older binding
  // call, and version 4 offers both, even when marked as not loadable: the exports depend on what
  // is installed, not on whether it starts.
  const RuntimeCase cases[] = {
      {R"([])", false, false, false},
      {R"([{"version": "v2.0.50727"}])", true, false, true},
      {R"([{"version": "v4.0.30319", "loadable": false}])", true, true, true},
  };
  for (const RuntimeCase& c : cases) {
    EwsLab lab([&](nlohmann::json& server) { server["host"]["dotNet"] = nlohmann::json::parse(c.runtimes); });
    ASSERT_TRUE(lab.ok()) << lab.error();
    HMODULE library = VqDotNetLoadLibraryW(u"MSCOREE.DLL");
    EXPECT_EQ(library != nullptr, c.library) << c.runtimes;
    // When the library is missing, the lookup gets a null handle and is expected to find nothing.
    EXPECT_EQ(VqDotNetGetProcAddress(library, "CLRCreateInstance") != nullptr, c.clrCreateInstance) << c.runtimes;
    EXPECT_EQ(VqDotNetGetProcAddress(library, "CorBindToRuntimeEx") != nullptr, c.corBind) << c.runtimes;
  }
}

// The caller needs a COM apartment in place. On failure the pointer stays empty and hr tells why.
ComPtr<IQfEwsExchange> CreateAdapter(HRESULT* hr) {
  ComPtr<IQfEwsExchange> adapter;
  *hr = CoCreateInstance(CLSID_QfEwsAdapter, nullptr, CLSCTX_ALL, IID_IQfEwsExchange, adapter.OutVoid());
  return adapter;
}

// A refused login is still S_OK as a call, and the reason is in the returned number. It starts at
// -1 so that an adapter that writes nothing isn't taken for a connected one, which gives 0.
LONGLONG Connect(IQfEwsExchange* adapter, const char16_t* url, const char16_t* password) {
  LONGLONG result = -1;
  // The temporary strings live until the end of the whole statement and so outlast the call.
  EXPECT_EQ(adapter->Connect(ComBstr(url).Get(), ComBstr(kEwsDomain).Get(), ComBstr(kEwsUser).Get(),
                             ComBstr(password).Get(), 0, &result),
            S_OK);
  return result;
}

// Folders and messages both offer this interface, so one helper reads the attributes of either.
std::u16string Attribute(IDispatch* object, const char16_t* name) {
  ComPtr<IQfEwsObject> view;
  EXPECT_EQ(object->QueryInterface(IID_IQfEwsObject, view.OutVoid()), S_OK);
  ComBstr value;
  EXPECT_EQ(view->GetAttribute(ComBstr(name).Get(), value.Out()), S_OK);
  return value.Text();
}

TEST(EwsComAdapterStandIn, AcceptsOnlyTheLabAccountAtTheServersAddress) {
  EwsLab lab;
  ASSERT_TRUE(lab.ok()) << lab.error();
  // Declared before the adapter, so the adapter is released before the apartment is left.
  vq::com::ComApartment apartment;
  HRESULT hr = E_FAIL;
  ComPtr<IQfEwsExchange> adapter = CreateAdapter(&hr);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(Connect(adapter.Get(), u"https://other.lab.local/EWS/Exchange.asmx", kEwsPassword),
            vq::ews::kEwsUnknownAddress);
  // The password differs from the right one only in its capitals, so the comparison must respect
  // case.
  EXPECT_EQ(Connect(adapter.Get(), kEwsUrl, u"lab-ews-pass1"), vq::ews::kEwsRefused);
  ComPtr<IDispatch> mailbox;
  // Two failed attempts must leave the adapter unconnected, and opening a mailbox in that state is
  // an error of the call itself.
  EXPECT_EQ(adapter->OpenMailBox(ComBstr(u"grace").Get(), mailbox.Out()), E_UNEXPECTED);
  // The same object can still connect after being refused.
  EXPECT_EQ(Connect(adapter.Get(), kEwsUrl, kEwsPassword), vq::ews::kEwsConnected);
}

TEST(EwsComAdapterStandIn, IsNotRegisteredWithoutTheLabsAdapter) {
  EwsLab lab([](nlohmann::json& server) { server["host"]["ewsAdapters"] = {"managed"}; });
  ASSERT_TRUE(lab.ok()) << lab.error();
  vq::com::ComApartment apartment;
  // Starts as success, so the expected error can only come from the creation.
  HRESULT hr = S_OK;
  EXPECT_FALSE(CreateAdapter(&hr));
  EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
}

TEST(EwsComAdapterStandIn, ListsTheLabMailboxWithItsAttributes) {
  EwsLab lab;
  ASSERT_TRUE(lab.ok()) << lab.error();
  vq::com::ComApartment apartment;
  HRESULT hr = E_FAIL;
  ComPtr<IQfEwsExchange> adapter = CreateAdapter(&hr);
  ASSERT_EQ(Connect(adapter.Get(), kEwsUrl, kEwsPassword), 0);
  ComPtr<IDispatch> unknown;
  EXPECT_EQ(adapter->OpenMailBox(ComBstr(u"nobody").Get(), unknown.Out()), S_OK);
  EXPECT_FALSE(unknown);

  const vq::lab::Mailbox* model = lab.lab().FindMailbox(u"grace");
  ASSERT_NE(model, nullptr);
  ComPtr<IDispatch> mailbox;
  ASSERT_EQ(adapter->OpenMailBox(ComBstr(u"Grace@lab.local").Get(), mailbox.Out()), S_OK);
  ComPtr<IQfEwsFolder> top;
  ASSERT_EQ(mailbox->QueryInterface(IID_IQfEwsFolder, top.OutVoid()), S_OK);
  LONGLONG count = 0;
  ASSERT_EQ(top->FolderCount(&count), S_OK);
  ASSERT_EQ(count, static_cast<LONGLONG>(model->root->children.size()));
  const vq::lab::Folder& inboxModel = *model->root->children[0];
  ComPtr<IDispatch> inbox;
  ASSERT_EQ(top->GetFolder(0, inbox.Out()), S_OK);
  EXPECT_EQ(Attribute(inbox.Get(), u"name"), inboxModel.displayName);
  EXPECT_EQ(Attribute(inbox.Get(), u"class"), inboxModel.containerClass);
  ComPtr<IDispatch> beyond;
  EXPECT_EQ(top->GetFolder(count, beyond.Out()), S_OK);
  EXPECT_FALSE(beyond);

  ComPtr<IQfEwsFolder> inboxFolder;
  ASSERT_EQ(inbox->QueryInterface(IID_IQfEwsFolder, inboxFolder.OutVoid()), S_OK);
  ASSERT_EQ(inboxFolder->EmailCount(&count), S_OK);
  ASSERT_EQ(count, static_cast<LONGLONG>(inboxModel.messages.size()));
  ASSERT_GT(count, 0);
  const vq::lab::Message& first = *inboxModel.messages[0];
  ComPtr<IDispatch> message;
  ASSERT_EQ(inboxFolder->GetEmail(0, message.Out()), S_OK);
  EXPECT_EQ(Attribute(message.Get(), u"subject"), first.subject);
  EXPECT_EQ(Attribute(message.Get(), u"to"), first.DisplayTo());
  EXPECT_EQ(Attribute(message.Get(), u"class"), first.messageClass);
  EXPECT_EQ(Attribute(message.Get(), u"size"), vq::lab::ToUtf16(std::to_string(first.size)));
  EXPECT_EQ(Attribute(message.Get(), u"submittime"), vq::ews::EwsTimeText(first.submitTime));
  EXPECT_EQ(Attribute(message.Get(), u"submittime").size(), 19u);

  vq::ews::ScopedFault fault(vq::ews::ComAdapterFaults(), "GetEmail", E_ACCESSDENIED);
  ComPtr<IDispatch> refused;
  EXPECT_EQ(inboxFolder->GetEmail(0, refused.Out()), E_ACCESSDENIED);
}

}  // namespace
