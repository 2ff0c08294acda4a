// Messages saved as .msg files and byte arrays and read back into a folder:
// every property, recipient and attachment comes back, the files open in
// the .msg readers of the system, and failed saves leave no file behind.
#include "ExchangeBackup/MailAccess/IMapiBuffer.h"
#include "ExchangeBackup/MailAccess/MapiBufferImpl.h"
#include "ExchangeBackup/MailAccess/MapiMsgFunction.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Mapi/MapiAlloc.h"
#include "Platform/Mapi/MemoryMessage.h"
#include "Platform/Mapi/PropValueCopy.h"
#include "Platform/Storage/StorageApi.h"
#include "Platform/Storage/StorageFaults.h"
#include "Platform/Win32/WideText.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using vq::com::ComPtr;
using vq::mapi::MemoryAttach;
using vq::mapi::MemoryMessage;
using vq::mapi::PropertyBag;
using vq::storage::StorageFaults;

// A folder that keeps the messages created in it.
class CollectingFolder final : public vq::com::ComObject<IMAPIFolder> {
 public:
  // Holds a reference to each message, so they outlive the caller's release and a test can see
  // whether a load asked for a message at all.
  std::vector<ComPtr<IMessage>> created;

  HRESULT CreateMessage(LPCIID, ULONG, LPMESSAGE* message) override {
    auto* made = new MemoryMessage();
    created.push_back(ComPtr<IMessage>(made));
    *message = made;
    return S_OK;
  }
  HRESULT GetLastError(HRESULT, ULONG, LPMAPIERROR*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SaveChanges(ULONG) override { return S_OK; }
  HRESULT GetProps(LPSPropTagArray, ULONG, ULONG*, LPSPropValue*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetPropList(ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT OpenProperty(ULONG, LPCIID, ULONG, ULONG, IUnknown**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SetProps(ULONG, LPSPropValue, LPSPropProblemArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT DeleteProps(LPSPropTagArray, LPSPropProblemArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, void*, ULONG,
                 LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT CopyProps(LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, void*, ULONG, LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT GetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetContentsTable(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetHierarchyTable(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT OpenEntry(ULONG, LPENTRYID, LPCIID, ULONG, ULONG*, IUnknown**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT CopyMessages(LPENTRYLIST, LPCIID, void*, ULONG_PTR, LPMAPIPROGRESS, ULONG) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT DeleteMessages(LPENTRYLIST, ULONG_PTR, LPMAPIPROGRESS, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT CreateFolder(ULONG, LPWSTR, LPWSTR, LPCIID, ULONG, IMAPIFolder**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT DeleteFolder(ULONG, LPENTRYID, ULONG_PTR, LPMAPIPROGRESS, ULONG) override { return MAPI_E_NO_SUPPORT; }
};

// A message whose first copies fail, for the retry without exclusions.
class StubbornMessage final : public MemoryMessage {
 public:
  // Copies still to fail. Each call lowers it, also past zero, so it has to be set again before
  // another round.
  int failures = 0;
  std::vector<bool> excludedOnCall;
  HRESULT CopyTo(ULONG a, LPCIID b, LPSPropTagArray exclude, ULONG_PTR c, LPMAPIPROGRESS d, LPCIID iid, void* dest,
                 ULONG flags, LPSPropProblemArray* problems) override {
    excludedOnCall.push_back(exclude != nullptr);
    // With failures at 1 the first call sees 1 > 0 and fails, leaving 0; the second sees 0 > 0,
    // goes through to the real copy and leaves -1.
    if (failures-- > 0) return MAPI_E_CALL_FAILED;
    return MemoryMessage::CopyTo(a, b, exclude, c, d, iid, dest, flags, problems);
  }
};

void SetText(PropertyBag& bag, ULONG tag, const char16_t* text) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.lpszW = const_cast<LPWSTR>(text);
  ASSERT_EQ(S_OK, bag.Set(v));
}
void SetLong(PropertyBag& bag, ULONG tag, ULONG value) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.ul = value;
  ASSERT_EQ(S_OK, bag.Set(v));
}
// The length comes from the string object, so zero bytes inside the data are kept. The value
// points into the caller's string, which may be a temporary, so the sample depends on Set storing
// its own copy.
void SetBinary(PropertyBag& bag, ULONG tag, const std::string& bytes) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.bin.cb = static_cast<ULONG>(bytes.size());
  v.Value.bin.lpb = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  ASSERT_EQ(S_OK, bag.Set(v));
}
void SetTime(PropertyBag& bag, ULONG tag, uint64_t value) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.ft = {static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
  ASSERT_EQ(S_OK, bag.Set(v));
}

// Returns the property id the message assigns to a string name, creating the mapping when needed,
// or 0 when the call does not give S_OK. The id belongs to this message's own mapping, so another
// message may use a different one for the same name.
ULONG NamedId(IMessage* message, const GUID& set, const char16_t* name) {
  MAPINAMEID id{};
  GUID guid = set;
  id.lpguid = &guid;
  id.ulKind = MNID_STRING;
  id.Kind.lpwstrName = const_cast<LPWSTR>(name);
  LPMAPINAMEID ids[1] = {&id};
  LPSPropTagArray tags = nullptr;
  HRESULT hr = message->GetIDsFromNames(1, ids, MAPI_CREATE, &tags);
  ULONG result = hr == S_OK ? PROP_ID(tags->aulPropTag[0]) : 0;
  MAPIFreeBuffer(tags);
  return result;
}

// 9 + 6000 = 6009 bytes, past the 4096 at which a compound file puts a stream into regular
// sectors. Small values such as kHtml go to the mini stream, so one sample covers both layouts.
const std::string kPdf = std::string("%PDF-1.4 ") + std::string(6000, 'p');  // above the mini-stream cutoff
const std::string kHtml = "<html><body><p>Numbers for the <b>plan</b> review</p></body></html>";

// Plain and HTML bodies, two recipients, two attachments, named and
// multi-valued properties, and three properties a .msg leaves out.
ComPtr<MemoryMessage> SampleMessage() {
  auto message = ComPtr<MemoryMessage>::Adopt(new MemoryMessage());
  PropertyBag& p = message->Props();
  SetText(p, PR_MESSAGE_CLASS_W, u"IPM.Note");
  SetText(p, PR_SUBJECT_W, u"Quarterly plan");
  SetText(p, PR_NORMALIZED_SUBJECT_W, u"Quarterly plan");
  SetText(p, PR_SENDER_NAME_W, u"Alice Example");
  SetText(p, PR_SENDER_EMAIL_ADDRESS_W, u"alice@example.com");
  SetText(p, PR_SENDER_ADDRTYPE_W, u"SMTP");
  SetText(p, PR_SENT_REPRESENTING_NAME_W, u"Alice Example");
  SetText(p, PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, u"alice@example.com");
  SetText(p, PR_DISPLAY_TO_W, u"Bob Builder");
  SetText(p, PR_BODY_W, u"Numbers for the plan review. Grüße, Ålice");
  SetBinary(p, PR_HTML, kHtml);
  SetTime(p, PR_CLIENT_SUBMIT_TIME, 128800000000000000ull);
  SetTime(p, PR_MESSAGE_DELIVERY_TIME, 128800000100000000ull);
  SetLong(p, PR_IMPORTANCE, 2);
  SetLong(p, PR_MESSAGE_FLAGS, MSGFLAG_READ | MSGFLAG_HASATTACH);
  // This tag and the two RTF sync tags below are set on purpose: their absence after a save can
  // only mean something if the message had them before.
  SetLong(p, PR_ACCESS, 63);
  SetLong(p, PR_RTF_SYNC_BODY_CRC, 12345);
  SetText(p, PR_RTF_SYNC_BODY_TAG_W, u"tag");
  SPropValue hasAttach{};
  hasAttach.ulPropTag = PR_HASATTACH;
  hasAttach.Value.b = 1;
  p.Set(hasAttach);
  // Named properties have no fixed id, so the tag is put together from the id just assigned and
  // the value's type.
  ULONG custom = NamedId(message.Get(), PS_INTERNET_HEADERS, u"x-review");
  SetText(p, PROP_TAG(PT_UNICODE, custom), u"second round");
  ULONG keywords = NamedId(message.Get(), PS_PUBLIC_STRINGS, u"Keywords");
  const char16_t* words[] = {u"plan", u"finance"};
  SPropValue mv{};
  mv.ulPropTag = PROP_TAG(PT_MV_UNICODE, keywords);
  mv.Value.MVszW.cValues = 2;
  // The value refers to the local words array, which stays in scope until Set has returned. The
  // casts are needed because the literals are char16_t while MAPI takes non-const WCHAR strings.
  mv.Value.MVszW.lppszW = const_cast<LPWSTR*>(reinterpret_cast<const WCHAR* const*>(words));
  p.Set(mv);

  const struct {
    const char16_t* name;
    const char16_t* address;
    ULONG type;
  } recipients[] = {{u"Bob Builder", u"bob@example.com", MAPI_TO}, {u"Carol Chen", u"carol@example.com", MAPI_CC}};
  for (const auto& r : recipients) {
    PropertyBag row;
    SetText(row, PR_DISPLAY_NAME_W, r.name);
    SetText(row, PR_EMAIL_ADDRESS_W, r.address);
    SetText(row, PR_SMTP_ADDRESS_W, r.address);
    SetText(row, PR_ADDRTYPE_W, u"SMTP");
    SetLong(row, PR_RECIPIENT_TYPE, r.type);
    message->AddRecipient(row);
  }
  const struct {
    const char16_t* name;
    const char16_t* mime;
    const std::string* data;
  } attachments[] = {{u"report.pdf", u"application/pdf", &kPdf}, {u"notes.txt", u"text/plain", nullptr}};
  for (const auto& a : attachments) {
    MemoryAttach* attach = message->AddAttachment();
    PropertyBag& q = attach->Props();
    SetLong(q, PR_ATTACH_METHOD, ATTACH_BY_VALUE);
    SetText(q, PR_ATTACH_LONG_FILENAME_W, a.name);
    SetText(q, PR_ATTACH_FILENAME_W, a.name);
    SetText(q, PR_DISPLAY_NAME_W, a.name);
    SetText(q, PR_ATTACH_MIME_TAG_W, a.mime);
    SetBinary(q, PR_ATTACH_DATA_BIN, a.data != nullptr ? *a.data : std::string("remember the milk\n"));
  }
  return message;
}

// Compares ids without the type, so one listed tag covers the property in each of its types, for
// instance both string forms of the display-to text.
bool Excluded(ULONG tag, const std::vector<ULONG>& left) {
  for (ULONG t : left)
    if (PROP_ID(t) == PROP_ID(tag)) return true;
  return false;
}

// Every value of expected is in actual (named properties matched by name),
// except the tags left out.
void ExpectSameProps(IMAPIProp* expected, IMAPIProp* actual, const std::vector<ULONG>& left, const char* what) {
  // The comparison runs one way: a property that is only in actual goes unnoticed. Tests that care
  // about unwanted properties look for them with Find.
  ULONG n = 0;
  LPSPropValue values = nullptr;
  // A null tag array asks for the whole set. SUCCEEDED also lets through MAPI warnings, which
  // GetProps uses when single values could not be returned.
  ASSERT_TRUE(SUCCEEDED(expected->GetProps(nullptr, MAPI_UNICODE, &n, &values)));
  for (ULONG i = 0; i < n; ++i) {
    // A shallow copy: strings and binaries still belong to values, so values is freed only after
    // the loop. Just the tag is changed below.
    SPropValue want = values[i];
    if (Excluded(want.ulPropTag, left)) continue;
    // Ids from 0x8000 up are named properties, and their number is a matter of each message's
    // mapping. Comparing numbers could fail on equal messages, so the name is looked up first.
    if (PROP_ID(want.ulPropTag) >= MAPI_NAMED_PROP_FIRST_ID) {
      SizedSPropTagArray(1, one) = {1, {want.ulPropTag}};
      LPSPropTagArray asked = reinterpret_cast<LPSPropTagArray>(&one);
      ULONG count = 0;
      LPMAPINAMEID* names = nullptr;
      ASSERT_EQ(S_OK, expected->GetNamesFromIDs(&asked, nullptr, 0, &count, &names));
      LPSPropTagArray ids = nullptr;
      // No MAPI_CREATE here: a name the actual message lacks has to fail instead of being given a
      // new id.
      ASSERT_EQ(S_OK, actual->GetIDsFromNames(1, names, 0, &ids)) << what << " named " << std::hex << want.ulPropTag;
      // Keeps the expected type and takes the actual id: 0x8001001F with an actual id of 0x8005
      // becomes 0x8005001F.
      want.ulPropTag = PROP_TAG(PROP_TYPE(want.ulPropTag), PROP_ID(ids->aulPropTag[0]));
      MAPIFreeBuffer(ids);
      MAPIFreeBuffer(names);
    }
    SizedSPropTagArray(1, one) = {1, {want.ulPropTag}};
    ULONG count = 0;
    LPSPropValue got = nullptr;
    // The result is not checked because a missing property still yields one entry, of type
    // PT_ERROR. The value comparison is left to report it.
    actual->GetProps(reinterpret_cast<LPSPropTagArray>(&one), MAPI_UNICODE, &count, &got);
    ASSERT_EQ(1u, count);
    EXPECT_TRUE(vq::mapi::SamePropValue(want, got[0])) << what << " tag " << std::hex << values[i].ulPropTag;
    MAPIFreeBuffer(got);
  }
  MAPIFreeBuffer(values);
}

std::vector<ULONG> Union(std::vector<ULONG> a, const std::vector<ULONG>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Left out on the save (the plain body stays: the sample carries no RTF
// body to rebuild it from) and on the load into a folder.
const std::vector<ULONG> kSaveLeft = {PR_ACCESS,
                                      PR_RTF_SYNC_BODY_COUNT,
                                      PR_RTF_SYNC_BODY_CRC,
                                      PR_RTF_SYNC_BODY_TAG_W,
                                      PR_RTF_SYNC_PREFIX_COUNT,
                                      PR_RTF_SYNC_TRAILING_COUNT};
const std::vector<ULONG> kLoadLeft = {
    0x664B0014,        PR_DISPLAY_BCC_W, PR_DISPLAY_CC_W,  PR_DISPLAY_TO_W,     PR_ENTRYID,      PR_MESSAGE_SIZE,
    PR_PARENT_ENTRYID, PR_RECORD_KEY,    PR_STORE_ENTRYID, PR_STORE_RECORD_KEY, PR_MDB_PROVIDER, PR_ACCESS,
    PR_HASATTACH,      PR_OBJECT_TYPE,   PR_ACCESS_LEVEL,  0x664A000B,          0x6644001F,      0x3FEA000B};

void ExpectSameMessage(MemoryMessage* expected, MemoryMessage* actual) {
  ExpectSameProps(expected, actual, Union(kSaveLeft, kLoadLeft), "message");
  ASSERT_EQ(expected->Recipients().size(), actual->Recipients().size());
  for (size_t i = 0; i < expected->Recipients().size(); ++i) {
    // ExpectSameProps works on IMAPIProp, and a recipient is a plain bag, so each row is put into
    // an empty message to be compared.
    auto a = ComPtr<MemoryMessage>::Adopt(new MemoryMessage());
    auto b = ComPtr<MemoryMessage>::Adopt(new MemoryMessage());
    a->Props() = expected->Recipients()[i];
    b->Props() = actual->Recipients()[i];
    ExpectSameProps(a.Get(), b.Get(), {PR_ROWID}, "recipient");
  }
  ASSERT_EQ(expected->Attachments().size(), actual->Attachments().size());
  auto e = expected->Attachments().begin();
  auto g = actual->Attachments().begin();
  // Attachments are paired by position. Their numbers may differ between the two messages, so
  // PR_ATTACH_NUM is left out of the comparison.
  for (; e != expected->Attachments().end(); ++e, ++g)
    ExpectSameProps(e->second.Get(), g->second.Get(), {PR_ATTACH_NUM}, "attachment");
}

TEST(MsgFile, SavedFileReadsBackIntoAFolderWithEveryProperty) {
  vqtest::TestFolder folder("vqmailbase");
  std::u16string path = VqUtf8ToWide(folder / "plan.msg");
  ComPtr<MemoryMessage> message = SampleMessage();
  ASSERT_EQ(0, MapiFunction::SaveIMessageToFile(message.Get(), path.c_str()));

  auto target = ComPtr<CollectingFolder>::Adopt(new CollectingFolder());
  // The loader hands over a reference of its own, which Adopt takes without adding another; the
  // folder keeps its separate one in created.
  ComPtr<IMessage> loaded = ComPtr<IMessage>::Adopt(MapiFunction::LoadMsgFromFile(target.Get(), path.c_str()));
  ASSERT_TRUE(loaded);
  // The downcast is valid because CollectingFolder creates nothing but MemoryMessage objects.
  ExpectSameMessage(message.Get(), static_cast<MemoryMessage*>(loaded.Get()));
  // Left out on the way: the access rights and the tags a folder sets itself.
  auto* back = static_cast<MemoryMessage*>(loaded.Get());
  // ExpectSameMessage skips these tags, so their absence needs checks of its own.
  EXPECT_EQ(nullptr, back->Props().Find(PR_ACCESS));
  EXPECT_EQ(nullptr, back->Props().Find(PR_HASATTACH));
  EXPECT_EQ(nullptr, back->Props().Find(PR_RTF_SYNC_BODY_CRC));
  EXPECT_NE(nullptr, back->Props().Find(PR_BODY_W));
}

TEST(MsgFile, ByteArraySaveReadsBackFromTheMessageBuffer) {
  ComPtr<MemoryMessage> message = SampleMessage();
  IMapiBuffer buffer;
  ASSERT_EQ(0, MapiFunction::SaveIMessage2ILockBytes(message.Get(), &buffer.Impl()->ByteArray()));
  STATSTG stat{};
  ASSERT_EQ(S_OK, buffer.Impl()->ByteArray()->Stat(&stat, STATFLAG_NONAME));
  // The save fills the byte array directly, past the buffer, so the buffer is told the length that
  // Stat reports before it is asked for its size.
  ASSERT_EQ(0, buffer.SetSize(stat.cbSize.QuadPart));
  uint64_t size = 0;
  buffer.GetSize(&size);
  EXPECT_GT(size, kPdf.size());
  EXPECT_LT(size, 64u * 1024u);  // the file, not the 100 MiB block

  // Into a second buffer as the image reader would, and back into a folder.
  IMapiBuffer copy;
  // Below the 100 MiB limit this size selects a memory buffer, so the image also moves from one
  // kind of store to another.
  ASSERT_EQ(0, copy.SetSize(size));
  std::vector<uint8_t> chunk(4096);
  for (uint64_t at = 0; at < size;) {
    // ReadAt refuses a range past the end, so the last piece is cut to what remains: 10000 bytes
    // would go as 4096, 4096 and 1808.
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(chunk.size(), size - at));
    uint32_t count = 0;
    ASSERT_EQ(0, buffer.ReadAt(at, chunk.data(), n, &count));
    ASSERT_EQ(0, copy.WriteAt(at, chunk.data(), n, &count));
    at += n;
  }
  // Released before the load, so the copy has to be complete on its own.
  buffer.ReleaseRef();
  auto target = ComPtr<CollectingFolder>::Adopt(new CollectingFolder());
  ComPtr<IMessage> loaded = ComPtr<IMessage>::Adopt(MapiFunction::LoadMsgFromMemory(target.Get(), &copy));
  ASSERT_TRUE(loaded);
  ExpectSameMessage(message.Get(), static_cast<MemoryMessage*>(loaded.Get()));
}

TEST(MsgFile, PlainBodyIsLeftOutOnlyBesideAnRtfBody) {
  ComPtr<MemoryMessage> message = SampleMessage();
  // The length 4 is given because the literal holds zero bytes; without it the string would stop
  // after the first character.
  SetBinary(message->Props(), PR_RTF_COMPRESSED, std::string("\x20\0\0\0", 4) + "rtf");
  vqtest::TestFolder folder("vqmailbase");
  std::u16string path = VqUtf8ToWide(folder / "rtf.msg");
  ASSERT_EQ(0, MapiFunction::SaveIMessageToFile(message.Get(), path.c_str()));
  auto target = ComPtr<CollectingFolder>::Adopt(new CollectingFolder());
  ComPtr<IMessage> loaded = ComPtr<IMessage>::Adopt(MapiFunction::LoadMsgFromFile(target.Get(), path.c_str()));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(nullptr, static_cast<MemoryMessage*>(loaded.Get())->Props().Find(PR_BODY_W));
  EXPECT_NE(nullptr, static_cast<MemoryMessage*>(loaded.Get())->Props().Find(PR_RTF_COMPRESSED));
}

TEST(MsgFile, OpensInTheSystemsMsgReaders) {
  vqtest::TestFolder folder("vqmailbase");
  const std::string msg = folder / "plan.msg";
  ASSERT_EQ(0, MapiFunction::SaveIMessageToFile(SampleMessage().Get(), VqUtf8ToWide(msg).c_str()));
  bool ranOne = false;
  if (std::filesystem::exists("/usr/bin/msgconvert")) {
    ranOne = true;
    const std::string eml = folder / "plan.eml";
    ProgramRun run = RunProgram("/usr/bin/msgconvert --outfile '" + eml + "' '" + msg + "' 2>&1");
    ASSERT_EQ(0, run.status) << run.output;
    std::ifstream in(eml, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, text.find("Subject: Quarterly plan")) << text.substr(0, 2000);
    EXPECT_NE(std::string::npos, text.find("alice@example.com"));
    EXPECT_NE(std::string::npos, text.find("bob@example.com"));
    EXPECT_NE(std::string::npos, text.find("Numbers for the plan review"));
    EXPECT_NE(std::string::npos, text.find("report.pdf"));
    EXPECT_NE(std::string::npos, text.find("notes.txt"));
    EXPECT_NE(std::string::npos, text.find("cmVtZW1iZXIgdGhlIG1pbGsK"));  // notes.txt, base64
  }
  if (std::filesystem::exists("/usr/lib/python3/dist-packages/olefile")) {
    ranOne = true;
    // The strict reader: any defect of the compound file fails it.
    const std::string script =
        "import olefile,sys\n"
        "o=olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)\n"
        "print(o.openstream('__substg1.0_0037001F').read().decode('utf-16-le'))\n"
        "print(o.openstream('__substg1.0_0C1F001F').read().decode('utf-16-le'))\n"
        "print(len(o.openstream('__attach_version1.0_#00000000/__substg1.0_37010102').read()))\n"
        "print(o.root.clsid)\n";
    folder.Write("check.py", script);
    ProgramRun run = RunProgram("/usr/bin/python3 '" + (folder / "check.py") + "' '" + msg + "' 2>&1");
    ASSERT_EQ(0, run.status) << run.output;
    // One line per print of the script: subject, sender address, length of the first attachment
    // and class id. The length shows that the 6009-byte stream was read through its sector chain
    // in full.
    EXPECT_EQ("Quarterly plan\nalice@example.com\n" + std::to_string(kPdf.size()) +
                  "\n00020D0B-0000-0000-C000-000000000046\n",
              run.output);
  }
  // Without a reader nothing was verified, so the test reports a skip instead of a pass.
  if (!ranOne) GTEST_SKIP() << "no .msg reader installed";
}

TEST(MsgFile, FailedSavesLeaveNoFileAndReportTheirStep) {
  vqtest::TestFolder folder("vqmailbase");
  std::u16string path = VqUtf8ToWide(folder / "failed.msg");
  ComPtr<MemoryMessage> message = SampleMessage();
  struct Case {
    StorageFaults::Kind fault;
    int result;
  };
  const Case cases[] = {{StorageFaults::kCreate, -3},
                        {StorageFaults::kOpenMessage, -4},
                        {StorageFaults::kWriteClass, -5},
                        {StorageFaults::kCommit, -1}};
  for (const Case& c : cases) {
    // The commit fault skips the one inside SaveChanges and hits the last.
    // The message is opened twice (with and without MAPI_UNICODE); the
    // commits inside SaveChanges and of the storage both fail.
    StorageFaults::Arm(c.fault, c.fault == StorageFaults::kCommit ? 1 : 0, c.fault == StorageFaults::kCreate ? 1 : 2);
    int result = MapiFunction::SaveIMessageToFile(message.Get(), path.c_str());
    // Disarmed before the checks, so the fault is gone when the next case or the retry part below
    // saves.
    StorageFaults::Reset();
    EXPECT_EQ(c.result, result) << c.fault;
    EXPECT_FALSE(std::filesystem::exists(folder / "failed.msg")) << c.fault;
  }
  // A copy that fails with the exclusions is repeated once without them.
  auto stubborn = ComPtr<StubbornMessage>::Adopt(new StubbornMessage());
  SetText(stubborn->Props(), PR_SUBJECT_W, u"retry");
  stubborn->failures = 1;
  // This save succeeds and leaves failed.msg in place, which is why the failing save below uses
  // another name for its absence check.
  EXPECT_EQ(0, MapiFunction::SaveIMessageToFile(stubborn.Get(), path.c_str()));
  EXPECT_EQ((std::vector<bool>{true, false}), stubborn->excludedOnCall);
  // Two failures use up both attempts, and the save gives up with -6.
  stubborn->failures = 2;
  stubborn->excludedOnCall.clear();
  std::u16string other = VqUtf8ToWide(folder / "never.msg");
  EXPECT_EQ(-6, MapiFunction::SaveIMessageToFile(stubborn.Get(), other.c_str()));
  EXPECT_FALSE(std::filesystem::exists(folder / "never.msg"));
  // Missing arguments and allocator.
  EXPECT_EQ(-1, MapiFunction::SaveIMessageToFile(nullptr, path.c_str()));
  // Stays in force until switched back, so the check in between is an EXPECT: a fatal assertion
  // would return early and leave the allocator missing for later tests.
  vq::mapi::SetDefaultMallocMissing(true);
  ILockBytes* bytes = nullptr;
  EXPECT_EQ(-2, MapiFunction::SaveIMessage2ILockBytes(message.Get(), &bytes));
  vq::mapi::SetDefaultMallocMissing(false);
}

TEST(MsgFile, EveryThousandthSaveWritesOneCountLine) {
  LogCapture logs;
  auto message = ComPtr<MemoryMessage>::Adopt(new MemoryMessage());
  SetText(message->Props(), PR_SUBJECT_W, u"tiny");
  auto countLines = [&] {
    int n = 0;
    for (const std::string& line : logs.DiagLines())
      if (line.find("save message count ") != std::string::npos) ++n;
    return n;
  };
  // Up to the save before the next multiple of 1,000: no line.
  while ((MapiFunction::SavedMessageCount() + 1) % 1000 != 0) {
    // The counter is shared with saves made earlier in the process, so the loop advances from
    // wherever it stands. At 12 it makes 987 saves and stops at 999; at 999 it makes none.
    ILockBytes* bytes = nullptr;
    ASSERT_EQ(0, MapiFunction::SaveIMessage2ILockBytes(message.Get(), &bytes));
    bytes->Release();
  }
  EXPECT_EQ(0, countLines());
  ILockBytes* bytes = nullptr;
  ASSERT_EQ(0, MapiFunction::SaveIMessage2ILockBytes(message.Get(), &bytes));
  bytes->Release();
  EXPECT_EQ(1, countLines());
  EXPECT_EQ(0u, MapiFunction::SavedMessageCount() % 1000);
}

TEST(MsgFile, DamagedBufferGivesNoMessage) {
  IMapiBuffer buffer;
  ASSERT_EQ(0, buffer.SetSize(4096));
  // A fill of 0xAB does not contain the signature a compound file begins with, so this is no
  // storage at all.
  std::vector<uint8_t> junk(4096, 0xAB);
  uint32_t count = 0;
  ASSERT_EQ(0, buffer.WriteAt(0, junk.data(), 4096, &count));
  auto target = ComPtr<CollectingFolder>::Adopt(new CollectingFolder());
  EXPECT_EQ(nullptr, MapiFunction::LoadMsgFromMemory(target.Get(), &buffer));
  EXPECT_EQ(nullptr, MapiFunction::LoadMsgFromMemory(nullptr, &buffer));
  EXPECT_EQ(nullptr, MapiFunction::LoadMsgFromFile(target.Get(), u"/nonexistent/x.msg"));
  // The refused loads must not have asked the folder for a message, or an empty one would be left
  // behind in it.
  EXPECT_TRUE(target->created.empty());
}

}  // namespace

namespace {

TEST(MsgFile, EmbeddedMessageTravelsInsideItsAttachment) {
  ComPtr<MemoryMessage> outer = SampleMessage();
  MemoryAttach* attach = outer->AddAttachment();
  SetLong(attach->Props(), PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG);
  SetText(attach->Props(), PR_DISPLAY_NAME_W, u"Forwarded note");
  ComPtr<IUnknown> object;
  // MAPI_CREATE makes the inner message, which Embedded() then returns as a MemoryMessage that the
  // test can fill.
  ASSERT_EQ(S_OK, attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE, object.Out()));
  MemoryMessage* inner = attach->Embedded();
  SetText(inner->Props(), PR_SUBJECT_W, u"Inner subject");
  SetText(inner->Props(), PR_BODY_W, u"inner body");
  MemoryAttach* innerFile = inner->AddAttachment();
  SetBinary(innerFile->Props(), PR_ATTACH_DATA_BIN, "inner bytes");

  vqtest::TestFolder folder("vqmailbase");
  std::u16string path = VqUtf8ToWide(folder / "outer.msg");
  ASSERT_EQ(0, MapiFunction::SaveIMessageToFile(outer.Get(), path.c_str()));
  auto target = ComPtr<CollectingFolder>::Adopt(new CollectingFolder());
  ComPtr<IMessage> loaded = ComPtr<IMessage>::Adopt(MapiFunction::LoadMsgFromFile(target.Get(), path.c_str()));
  ASSERT_TRUE(loaded);
  auto* back = static_cast<MemoryMessage*>(loaded.Get());
  ASSERT_EQ(3u, back->Attachments().size());
  // The attachments are walked in key order, and the embedded message was added last, so the last
  // entry is the one wanted.
  MemoryMessage* innerBack = back->Attachments().rbegin()->second->Embedded();
  ASSERT_NE(nullptr, innerBack);
  // Nothing is left out here: the inner message was given just a subject and a plain body, and
  // both have to come back.
  ExpectSameProps(inner, innerBack, {}, "embedded");
  ASSERT_EQ(1u, innerBack->Attachments().size());
  ExpectSameProps(innerFile, innerBack->Attachments().begin()->second.Get(), {PR_ATTACH_NUM}, "inner attachment");
}

}  // namespace

namespace {

// Damaged copies of a real message file: every one is read or refused,
// none crashes or reads outside the image (run under the sanitizers).
TEST(MsgFile, DamagedFilesAreReadOrRefusedWithoutFault) {
  ComPtr<MemoryMessage> message = SampleMessage();
  ComPtr<ILockBytes> original;
  ASSERT_EQ(0, MapiFunction::SaveIMessage2ILockBytes(message.Get(), original.Out()));
  STATSTG stat{};
  ASSERT_EQ(S_OK, original->Stat(&stat, STATFLAG_NONAME));
  std::vector<uint8_t> image(static_cast<size_t>(stat.cbSize.QuadPart));
  ULARGE_INTEGER zero{};
  ULONG got = 0;
  ASSERT_EQ(S_OK, original->ReadAt(zero, image.data(), static_cast<ULONG>(image.size()), &got));
  // A fixed seed gives the same damage on each run, so a failing round can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed] {
    // Unsigned arithmetic wraps at 32 bits by definition. The low 8 bits are dropped on return
    // because in such a generator they repeat after short cycles.
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  int read = 0;
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> damaged = image;
    int flips = 1 + static_cast<int>(next() % 8);
    for (int f = 0; f < flips; ++f) {
      size_t at = next() % damaged.size();
      // Mostly the header, FAT and directory, where damage matters most.
      if (next() % 2 == 0) at %= 2048;
      damaged[at] = static_cast<uint8_t>(next());
    }
    // Rounds 0, 50 and so on up to 350 are also cut short. The remainder is below the current
    // size, so the image always shrinks and may become empty.
    if (round % 50 == 0) damaged.resize(next() % damaged.size());
    IMapiBuffer buffer;
    ASSERT_EQ(0, buffer.SetSize(damaged.size()));
    uint32_t count = 0;
    // An empty vector may return a null data pointer, so an empty image is set by size alone and
    // still goes to the loader.
    if (!damaged.empty()) {
      ASSERT_EQ(0, buffer.WriteAt(0, damaged.data(), static_cast<uint32_t>(damaged.size()), &count));
    }
    auto target = ComPtr<CollectingFolder>::Adopt(new CollectingFolder());
    IMessage* loaded = MapiFunction::LoadMsgFromMemory(target.Get(), &buffer);
    // Both outcomes are accepted; a message that did come back is released here, and the folder's
    // own reference goes with target.
    if (loaded != nullptr) {
      ++read;
      loaded->Release();
    }
  }
  EXPECT_GT(read, 0);  // damage in unused bytes leaves a readable file
}

}  // namespace
