#include "tests/mapi/MapiTestLab.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "Platform/Com/ComPtr.h"
#include "Platform/Mapi/MapiAlloc.h"
#include "Platform/Mapi/MapiCallLog.h"
#include "Platform/Storage/MessageOnStorage.h"
#include "Platform/Storage/StorageApi.h"
#include "Platform/Win32/WideText.h"
#include "tests/support/SourceTree.h"

namespace vqtest {

std::string EmlText(const std::string& subject, int minute, const std::string& extra) {
  char date[64];
  std::snprintf(date, sizeof date, "Mon, 02 Mar 2009 %02d:%02d:09 +0000", 8 + minute / 60, minute % 60);
  return "Received: from mx.test.local by ex2010.test.local; " + std::string(date) +
         "\r\nFrom: Sender One <sender@test.local>\r\nTo: Box One <box1@test.local>\r\n" + extra +
         "Subject: " + subject + "\r\nDate: " + date + "\r\nMessage-ID: <" + std::to_string(minute) +
         "@test.local>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody of " + subject + "\r\n";
}

std::string ValuesText(ULONG count, const SPropValue* values) {
  std::string out;
  for (ULONG i = 0; i < count; ++i) {
    const SPropValue& v = values[i];
    char tag[16];
    snprintf(tag, sizeof tag, "%08X=", static_cast<unsigned>(v.ulPropTag));
    out += tag;
    switch (PROP_TYPE(v.ulPropTag)) {
      case PT_UNICODE:
        for (const char16_t* c = v.Value.lpszW; c && *c; ++c) out += std::to_string(*c) + ",";
        break;
      case PT_STRING8: out += v.Value.lpszA ? v.Value.lpszA : "(null)"; break;
      case PT_BINARY: out += std::string(reinterpret_cast<const char*>(v.Value.bin.lpb), v.Value.bin.cb); break;
      case PT_SYSTIME:
        out += std::to_string(v.Value.ft.dwHighDateTime) + ":" + std::to_string(v.Value.ft.dwLowDateTime);
        break;
      case PT_BOOLEAN: out += std::to_string(v.Value.b); break;
      case PT_ERROR: out += std::to_string(static_cast<unsigned>(v.Value.err)); break;
      default: out += std::to_string(v.Value.l); break;
    }
    out += ";";
  }
  return out;
}

std::string MsgBytes(IMessage* source) {
  using vq::com::ComPtr;
  ComPtr<ILockBytes> array;
  EXPECT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, array.Out()), S_OK);
  ComPtr<IStorage> storage;
  EXPECT_EQ(StgCreateDocfileOnILockBytes(array.Get(), STGM_SIMPLE | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE,
                                         0, storage.Out()),
            S_OK);
  ComPtr<IMessage> target;
  EXPECT_EQ(OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, MAPIGetDefaultMalloc(),
                           nullptr, storage.Get(), nullptr, 0, MAPI_UNICODE, target.Out()),
            S_OK);
  if (FAILED(source->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, target.Get(), 0, nullptr))) return "";
  target->SaveChanges(FORCE_SAVE);
  storage->Commit(STGC_DEFAULT);
  STATSTG stat{};
  array->Stat(&stat, STATFLAG_NONAME);
  std::string bytes(static_cast<size_t>(stat.cbSize.QuadPart), '\0');
  ULONG read = 0;
  array->ReadAt(ULARGE_INTEGER{}, bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  return bytes;
}

namespace {

// Loads the lab in labFolder with its state in statePath and makes it the
// current one, with no faults set and an empty call log.
std::shared_ptr<vq::lab::Lab> InstallLab(const std::string& labFolder, const std::string& statePath) {
  vq::lab::Lab::Options options;
  options.statePath = statePath;
  std::unique_ptr<vq::lab::Lab> loaded;
  vq::lab::LabStatus status = vq::lab::Lab::Load(labFolder, options, &loaded);
  // ASSERT cannot be used in a function that returns a value, so the failure is only recorded
  // here.
  if (!status.ok()) ADD_FAILURE() << status.ToString();
  std::shared_ptr<vq::lab::Lab> lab = std::move(loaded);
  vq::lab::CurrentLab::Set(lab);
  vq::mapi::ClearFaults();
  // Emptied after loading, so that the counts in a test start from zero.
  vq::mapi::ClearCallLog();
  return lab;
}

}  // namespace

MapiTestLab::MapiTestLab() {
  folder_.Write("lab/lab.json", R"json({
  "format": 1,
  "organisation": {"name": "Test Organization", "domain": "test.local"},
  "localServer": "EX2010",
  "servers": [{
    "name": "EX2010", "version": "Version 14.3 (Build 123.4)",
    "databases": [{"kind": "mailbox", "name": "DB01", "mailboxes": [
      {"alias": "box1", "displayName": "box1"},
      {"alias": "box2", "displayName": "Box Two"},
      {"alias": "hidden", "displayName": "Hidden Person", "hiddenFromAddressBook": true},
      {"alias": "discovery", "displayName": "Discovery Search Mailbox"}
    ]}]
  }]
})json");
  folder_.Write("lab/mail/box1/Inbox/0001.eml", EmlText("First", 5));
  folder_.Write("lab/mail/box1/Inbox/0002.eml",
                EmlText("Plan", 65, "Cc: Carl <carl@test.local>, Dora <dora@test.local>\r\n"));
  folder_.Write("lab/mail/box1/Inbox/Projects/0001.eml", EmlText("RE: Status", 30));
  folder_.Write("lab/mail/box1/Inbox/Zeta/folder.json", R"({"containerClass": null})");
  folder_.Write("lab/mail/box1/Calendar/folder.json", R"({"containerClass": "IPF.Appointment"})");
  folder_.Write("lab/mail/box1/Calendar/0001.eml", EmlText("Meeting", 90));
  folder_.Write("lab/mail/box1/\xC3\x84rchiv/folder.json", R"({"comment": "old things"})");
  // Three messages of 1000 bytes together.
  for (int i = 0; i < 3; ++i) {
    std::string text = EmlText("Old " + std::to_string(i), 100 + i);
    // Brings each text to an exact length: 333 + 333 + 334 = 1000 bytes, the sum that the test of
    // the folder record expects.
    text.resize(i < 2 ? 333 : 334, ' ');
    folder_.Write("lab/mail/box1/\xC3\x84rchiv/000" + std::to_string(i) + ".eml", text);
  }
  for (int i = 0; i < 120; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "lab/mail/box2/Inbox/%04d.eml", i);
    // 37 and 120 have no common factor, so the 120 messages get each minute from 0 to 119 once, in
    // mixed order: 0, 37, 74, 111, 28. Their order by time thus differs from their order by file
    // name.
    folder_.Write(name, EmlText("Message " + std::to_string(i), (i * 37) % 120));
  }
  folder_.Write("lab/mail/hidden/Inbox/0001.eml", EmlText("Secret", 1));
  folder_.Write("lab/mail/discovery/Inbox/folder.json", "{}");
  // Comes last because loading reads the files written above. The state is kept beside the lab
  // folder, not in it.
  lab_ = InstallLab(folder_ / "lab", folder_ / "state");
}

MapiTestLab::~MapiTestLab() {
  vq::lab::CurrentLab::Set(nullptr);
  vq::mapi::ClearFaults();
}

// The alias must exist in the lab, as the result of the search is used unchecked.
const vq::lab::Mailbox& MapiTestLab::Mailbox(const char16_t* alias) const { return *lab_->FindMailbox(alias); }

BundledLab::BundledLab() { lab_ = InstallLab(BundledLabPath(), state_ / "state"); }

BundledLab::~BundledLab() {
  vq::lab::CurrentLab::Set(nullptr);
  vq::mapi::ClearFaults();
}

}  // namespace vqtest
