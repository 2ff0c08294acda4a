// Writes the seed corpora of the fuzz targets with the project's own
// writers: blocks the codec encoded, records and an image the engine wrote,
// blocks the host's builders made, an ini file the ini writer saved, a lab
// the lab generator wrote, .msg files the mail layer saved, server-tree
// records, runner replies and tool replies made over the bundled lab, and
// the mail layer's records.
//
//   vq_fuzz_seeds OUT-FOLDER   (one sub-folder per target)
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ExchangeBackup/ExchangeAdmin/CCDOExManager.h"
#include "ExchangeBackup/ExchangeAdmin/CDOExData.h"
#include "ExchangeBackup/ExchangeAdmin/CDOExPropertySet.h"
#include "ExchangeBackup/ImageProc/DataFactory.h"
#include "ExchangeBackup/ImageProc/ImageParam.h"
#include "ExchangeBackup/MailAccess/MailFolderRecord.h"
#include "ExchangeBackup/MailAccess/MailMessageRecord.h"
#include "ExchangeBackup/MailAccess/MailRecordText.h"
#include "ExchangeBackup/MailAccess/MapiMsgFunction.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/AffairRequestor.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/PipeMessageHeader.h"
#include "Platform/Admin/PowerShellRunnerApi.h"
#include "Platform/Admin/ShellRunner.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/ComRuntime.h"
#include "Platform/Lab/CurrentLab.h"
#include "Platform/Mapi/MapiAlloc.h"
#include "Platform/Mapi/MemoryMessage.h"
#include "Platform/Storage/StorageApi.h"
#include "Tools/DUVEredAdaRade64/RequestServer.h"
#include "Tools/hostblocks/CommandBlockBuilder.h"
#include "Tools/hostblocks/FilterBlockBuilder.h"
#include "Utility/mod.IniFile/IniMap.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/SmallLab.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/ImageParamBuilder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Builds one valid starting input after another and stores each as a file under the output folder,
// in a sub-folder named after its fuzz target. Each group of seeds makes its data through the
// project's writers, puts a selector byte or length fields in front where the target expects them,
// and hands the result to Seed. The selector values must stay in step with the switch in the
// matching target, or a seed lands in the wrong reader. g_out is shared by all groups and has to
// be set before the first of them runs.
std::string g_out;

// The sub-folder is made on first use, and an existing one is accepted. A file of the same name is
// overwritten, so a second run refreshes the corpus, and two seeds of one target need different
// names.
void Seed(const std::string& target, const std::string& name, const Bytes& bytes) {
  fs::create_directories(g_out + "/" + target);
  std::ofstream out(g_out + "/" + target + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Parts are laid end to end with nothing between them. In a call such as Join({{0}, text}) the
// inner {0} is a list holding one byte of value 0, not a vector of length zero, and that byte
// becomes the selector.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A file that cannot be opened gives an empty result, not an error.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void BlockSeeds() {
  Bytes plain(70000);
  // The text repeats every 18 bytes, and i / 4096 raises each byte by one more per 4096-byte
  // stretch: byte 0 is 'S', byte 4096 is its letter plus 1, and the last stretch adds 17. The data
  // compresses well without being the same throughout. Its 70000 bytes also exceed what a 16-bit
  // length can hold.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>("Subject: figures\r\n"[i % 18] + i / 4096);
  std::unique_ptr<CDataFactory> codec(new CDataFactory());
  // Three encryption settings times seven compression types give up to 21 seeds. One codec object
  // serves them all, so both settings are made before each Encode. A pair that Encode refuses is
  // skipped and the others still get written.
  for (uint8_t crypt : {0, 1, 3}) {
    codec->SetEncryption(crypt, u"fuzz password");
    for (uint8_t type : {0, 1, 3, 5, 6, 8, 9}) {
      codec->SetCompressType(type);
      Bytes out(CDataFactory::kWorkSize);
      uint32_t payload = 0, stored = 0;
      if (codec->Encode(plain.data(), static_cast<uint32_t>(plain.size()), out.data(), &payload, &stored) != 0)
        continue;
      // The buffer starts at the full work size and is cut to the bytes Encode stored. In front go
      // the type, the encryption setting, the plain length and the payload length, which tell the
      // decoder how to read the rest. Type 1 with encryption 3 becomes type1_aes3.
      out.resize(stored);
      Bytes head{type, crypt};
      vqfuzz::PutU32(&head, static_cast<uint32_t>(plain.size()));
      vqfuzz::PutU32(&head, payload);
      Seed("block_decoder", "type" + std::to_string(type) + "_aes" + std::to_string(crypt), Join({head, out}));
    }
  }
}

void ImageSeeds(const std::string& scratch) {
  const Bytes file = vqtest::WriteOneVolumeImage(scratch, &vqtest::FillSmallTree);
  vqtest::OneVolumeImage image;
  std::string error;
  if (file.empty() || !image.Parse(file, &error)) {
    std::fprintf(stderr, "vq_fuzz_seeds: the image cannot be written: %s\n", error.c_str());
    std::exit(1);
  }
  Bytes nodeLength, dictLength;
  vqfuzz::PutU32(&nodeLength, static_cast<uint32_t>(image.nodeTable.size()));
  vqfuzz::PutU32(&dictLength, static_cast<uint32_t>(image.dictionary.size()));
  Seed("node_table", "small_tree", Join({nodeLength, image.nodeTable, image.dictionary}));
  Seed("image", "small_tree", Join({{0}, nodeLength, image.nodeTable, dictLength, image.dictionary}));
  // The same tree in the single-section form: its extent tables follow the
  // stream blocks in the image address space.
  vqtest::OneVolumeImage single = image;
  single.MoveDictionaryIntoData();
  Seed("image", "small_tree_single_section", Join({{1}, nodeLength, single.nodeTable, dictLength, image.dictionary}));
  // Records as the engine wrote them, each behind the byte that names it.
  const size_t infoAt = file.size() - 128 - 256;
  Seed("records", "volume_header", Join({{0}, Bytes(file.begin(), file.begin() + 128)}));
  Seed("records", "block_header",
       Join({{1},
             Bytes(file.begin() + static_cast<long>(image.prefix.size()),
                   file.begin() + static_cast<long>(image.prefix.size()) + 16)}));
  Seed(
      "records", "descriptor",
      Join({{2}, Bytes(file.begin() + static_cast<long>(infoAt) - 40, file.begin() + static_cast<long>(infoAt) - 20)}));
  Seed("records", "info_block",
       Join({{3}, Bytes(file.begin() + static_cast<long>(infoAt), file.begin() + static_cast<long>(infoAt) + 256)}));
  Seed("records", "extent_record", Join({{4}, Bytes(image.dictionary.begin(), image.dictionary.begin() + 20)}));
  Seed("records", "node_record", Join({{5}, Bytes(image.nodeTable.end() - 18, image.nodeTable.end())}));
  Bytes param(ImageParam::kSize);
  vqtest::ImageParamBuilder()
      .Codec(1)
      .NewChain()
      .TaskName(u"Nightly")
      .Storage(u"D:\\Images\\")
      .Build()
      .Store(param.data());
  Seed("records", "image_param", Join({{6}, param}));
  Seed("records", "task_block", Join({{7}, Bytes(file.begin() + 128, file.begin() + 128 + 4096)}));
}

void BlockBuilderSeeds() {
  CCommandBlockBuilder command;
  command.SetTaskName(u"Nightly mail");
  command.SetImagePath(u"D:\\Images\\Mail");
  command.SetCompression(1);
  command.SetEncryption(1);
  command.SetPassword(u"image password");
  command.SetConnection1(u"EX2010");
  // The bytes are copied into the seed here, before ErasePassword runs on the builder, so the seed
  // still contains the block as built with its password.
  Seed("blocks", "command", Join({{0}, Bytes(command.Data(), command.Data() + command.Size())}));
  command.ErasePassword();
  CFilterBlockBuilder filter;
  filter.AddPath(u"*");
  filter.AddPath(u"First Storage Group\\Mailbox Database\\anna");
  Seed("blocks", "filter", Join({{1}, filter.Build()}));
}

void IniSeed(const std::string& scratch) {
  const std::string path = scratch + "/seed.ini";
  {
    // The inner scope ends the map before the file is read back. The ini target asks for the
    // unnamed section and for "Language" on every input, so the values set under those two names
    // are reached even before the text is mutated. The hex value gets its length, 3, explicitly.
    CIniMap ini;
    ini.SetValue("Language", "Begin", "Exchange Server backup started");
    ini.SetLong("Limits", "Items", 3000);
    ini.SetValue("", "Top", "value before any section");
    ini.SetHex("Key", "Bytes", reinterpret_cast<const unsigned char*>("\x01\x02\xFE"), 3);
    ini.SaveAs(path);
  }
  Seed("ini", "saved", ReadFile(path));
}

// The lab comes from the same generator the lab target uses, so either file fits when it replaces
// its counterpart there. Selector 0 is even and stands for lab.json, 1 is odd and stands for a
// message. One message is enough, hence the break.
void LabSeeds(const std::string& scratch) {
  std::string error;
  const std::string folder = scratch + "/lab";
  if (!vqfuzz::WriteSmallLab(folder, &error)) {
    std::fprintf(stderr, "vq_fuzz_seeds: the lab cannot be written: %s\n", error.c_str());
    std::exit(1);
  }
  Seed("lab", "lab_json", Join({{0}, ReadFile(folder + "/lab.json")}));
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().extension() == ".eml") {
      Seed("lab", "message", Join({{1}, ReadFile(it->path().string())}));
      break;
    }
  }
}

Bytes UnitBytes(const std::u16string& units) {
  const std::string bytes = vq::mail::RecordBytes(units);
  return Bytes(bytes.begin(), bytes.end());
}

// The bytes of a byte array, as far as it reaches.
Bytes LockBytesContent(ILockBytes* bytes) {
  // STATFLAG_NONAME asks Stat not to return a name, which the caller would otherwise have to free.
  // The buffer is sized from the reported length and then cut to what ReadAt delivered. A null
  // array or a failed call gives an empty result.
  STATSTG stat{};
  if (bytes == nullptr || FAILED(bytes->Stat(&stat, STATFLAG_NONAME))) return Bytes();
  Bytes out(static_cast<size_t>(stat.cbSize.QuadPart));
  ULONG read = 0;
  if (FAILED(bytes->ReadAt(ULARGE_INTEGER{}, out.data(), static_cast<ULONG>(out.size()), &read))) return Bytes();
  out.resize(read);
  return out;
}

// The value goes into a union, and the tag says which member is valid. The tag must therefore
// match the overload: a wide string tag here, a 32-bit number tag for the next one. The const_cast
// is there because the MAPI structure has no const pointers.
void SetProp(vq::mapi::PropertyBag& bag, ULONG tag, const char16_t* text) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.lpszW = const_cast<LPWSTR>(text);
  bag.Set(v);
}
void SetProp(vq::mapi::PropertyBag& bag, ULONG tag, ULONG value) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.ul = value;
  bag.Set(v);
}
// The length comes from the string object, so zero bytes inside the data are kept and no
// terminator is counted.
void SetBinaryProp(vq::mapi::PropertyBag& bag, ULONG tag, const std::string& bytes) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.bin.cb = static_cast<ULONG>(bytes.size());
  v.Value.bin.lpb = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  bag.Set(v);
}

// Makes three compound files. The first message is rich: text, number, binary and multi-value
// properties, two recipients, a file attachment and an embedded message. The second has a subject
// alone, and the third file is no message at all. A file whose creation fails is left out without
// stopping the run.
void MsgSeeds() {
  using vq::com::ComPtr;
  using vq::mapi::MemoryMessage;
  const std::string large(6000, 'p');  // above the mini-stream cutoff
  auto message = ComPtr<MemoryMessage>::Adopt(new MemoryMessage());
  SetProp(message->Props(), PR_MESSAGE_CLASS_W, u"IPM.Note");
  SetProp(message->Props(), PR_SUBJECT_W, u"Quarterly plan");
  SetProp(message->Props(), PR_BODY_W, u"Numbers for the plan review. Gr\u00fc\u00dfe");
  SetProp(message->Props(), PR_IMPORTANCE, 2u);
  SetBinaryProp(message->Props(), PR_HTML, "<html><body><p>plan</p></body></html>");
  const char16_t* words[] = {u"plan", u"finance"};
  SPropValue keywords{};
  // Identifiers from 0x8000 upward belong to named properties, so this stands for a named list of
  // strings. cValues has to equal the length of words.
  keywords.ulPropTag = PROP_TAG(PT_MV_UNICODE, 0x8001);
  keywords.Value.MVszW.cValues = 2;
  keywords.Value.MVszW.lppszW = const_cast<LPWSTR*>(reinterpret_cast<const WCHAR* const*>(words));
  message->Props().Set(keywords);
  for (const char16_t* name : {u"Bob Builder", u"Carol Chen"}) {
    vq::mapi::PropertyBag row;
    SetProp(row, PR_DISPLAY_NAME_W, name);
    SetProp(row, PR_EMAIL_ADDRESS_W, u"someone@example.com");
    SetProp(row, PR_RECIPIENT_TYPE, static_cast<ULONG>(MAPI_TO));
    message->AddRecipient(row);
  }
  vq::mapi::MemoryAttach* attach = message->AddAttachment();
  SetProp(attach->Props(), PR_ATTACH_METHOD, static_cast<ULONG>(ATTACH_BY_VALUE));
  SetProp(attach->Props(), PR_ATTACH_LONG_FILENAME_W, u"report.pdf");
  SetBinaryProp(attach->Props(), PR_ATTACH_DATA_BIN, large);
  vq::mapi::MemoryAttach* inner = message->AddAttachment();
  SetProp(inner->Props(), PR_ATTACH_METHOD, static_cast<ULONG>(ATTACH_EMBEDDED_MSG));
  ComPtr<IUnknown> embedded;
  // MAPI_CREATE makes the embedded message, since the attachment has none yet. The cast to
  // IMessage is valid because IID_IMessage was the interface asked for.
  if (SUCCEEDED(inner->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE, embedded.Out())) && embedded) {
    auto* forwarded = static_cast<IMessage*>(embedded.Get());
    SPropValue subject{};
    subject.ulPropTag = PR_SUBJECT_W;
    subject.Value.lpszW = const_cast<LPWSTR>(u"Forwarded");
    forwarded->SetProps(1, &subject, nullptr);
  }
  ComPtr<ILockBytes> bytes;
  if (MapiFunction::SaveIMessage2ILockBytes(message.Get(), bytes.Out()) == 0)
    Seed("storage", "message", LockBytesContent(bytes.Get()));
  auto tiny = ComPtr<MemoryMessage>::Adopt(new MemoryMessage());
  SetProp(tiny->Props(), PR_SUBJECT_W, u"tiny");
  ComPtr<ILockBytes> tinyBytes;
  if (MapiFunction::SaveIMessage2ILockBytes(tiny.Get(), tinyBytes.Out()) == 0)
    Seed("storage", "tiny_message", LockBytesContent(tinyBytes.Get()));
  // A compound file that holds no message: a storage with two streams.
  ComPtr<ILockBytes> plain;
  ComPtr<IStorage> root;
  if (SUCCEEDED(CreateILockBytesOnHGlobal(nullptr, TRUE, plain.Out())) &&
      SUCCEEDED(StgCreateDocfileOnILockBytes(plain.Get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                             root.Out()))) {
    // The two streams fall on either side of the format's 4096-byte cutoff: 10 bytes go to the
    // mini stream, 6000 bytes to ordinary sectors.
    ComPtr<IStorage> folder;
    ComPtr<IStream> small, big;
    root->CreateStorage(u"folder", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, folder.Out());
    if (folder) folder->CreateStream(u"small", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, small.Out());
    root->CreateStream(u"big", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, big.Out());
    ULONG wrote = 0;
    if (small) small->Write("short text", 10, &wrote);
    if (big) big->Write(large.data(), static_cast<ULONG>(large.size()), &wrote);
    // Objects are closed from the inside out: streams first, then the folder is committed and
    // released, then the root. The byte array is read after that, when the storage has nothing
    // left to write to it.
    small.Reset();
    big.Reset();
    if (folder) folder->Commit(STGC_DEFAULT);
    folder.Reset();
    root->Commit(STGC_DEFAULT);
    root.Reset();
    Seed("storage", "two_streams", LockBytesContent(plain.Get()));
  }
}

template <class Record>
void RecordSeed(uint8_t kind, const std::string& name, const Record& record) {
  WCHAR* buffer = nullptr;
  unsigned int length = 0;
  if (!record.SaveToBuffer(&buffer, &length)) return;
  Bytes bytes{kind};
  bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(buffer),
               reinterpret_cast<const uint8_t*>(buffer) + length);
  delete[] buffer;
  Seed("admin_records", name, bytes);
}

// Fills a property set to capacity, cycling through five kinds of value: entry 0 is text, 1 is
// -42, 2 is true, 3 is three bytes, 4 stays empty, and entry 5 is text again. The empty one is
// still marked as loaded. Each value is cleared first, because Detach writes over the VARIANT.
void FillSet(CDOEXData::CDOExPropertySet* set) {
  set->count = set->Capacity();
  for (int i = 0; i < set->count; ++i) {
    VARIANT& value = set->entries[i].value;
    VariantClear(&value);
    set->entries[i].loaded = 1;
    switch (i % 5) {
      case 0: vq::com::ComVariant::Text(u"D:\\Exchange\\Logs").Detach(&value); break;
      case 1: vq::com::ComVariant::Int32(-42).Detach(&value); break;
      case 2: vq::com::ComVariant::Bool(true).Detach(&value); break;
      case 3: vq::com::ComVariant::Bytes("\x01\x02\x03", 3).Detach(&value); break;
      default: break;
    }
  }
}

// Records made over the bundled lab's servers: the in-process model's
// records, the runner's replies to the commands its loading sent, and the
// tool's replies to the requests the proxies send.
void AdminSeeds(const std::string& scratch) {
  using namespace CDOEXData;
  CDOExBasicData group;
  group.name = u"First Storage Group";
  RecordSeed(0, "basic", group);
  CDOExBasicStoreDBData database;
  database.name = u"Mailbox Database";
  database.associatedStore = u"SG\\Public";
  vq::com::ComVariant::Text(u"a1").Detach(&database.identity);
  RecordSeed(1, "store_db", database);
  CDOPersonBaseData person;
  person.alias = u"anna";
  person.principalName = u"anna@lab.local";
  person.relativeIdentity = u"1104";
  vq::com::ComVariant::Bytes("\x10\x20\x30\x40", 4).Detach(&person.mailboxIdentity);
  RecordSeed(3, "person", person);
  CDOExMDBData mdb;
  FillSet(&mdb);
  RecordSeed(4, "mdb_set", mdb);
  CDOExSGData sg;
  FillSet(&sg);
  RecordSeed(6, "sg_set", sg);
  CDOExPFTData pft;
  FillSet(&pft);
  RecordSeed(7, "pft_set", pft);

  const std::string lab = std::string(VQ_SOURCE_DIR) + "/lab";
  ::setenv("VQ_LAB", lab.c_str(), 1);
  ::setenv("VQ_LAB_STATE", (scratch + "/lab.state").c_str(), 1);
  CoInitialize(nullptr);
  for (const char* server : {"EX2007", "EX2010"}) {
    ::setenv("VQ_LAB_SERVER", server, 1);
    vq::lab::CurrentLab::Set(nullptr);
    vq::admin::ShellRunnerControl::Reset();
    const std::u16string serverName(server, server + std::strlen(server));
    {
      CDOEXProc::CCDOExManager manager(false, true);
      if (manager.Connect(serverName, u"", u"", true, true, true))
        RecordSeed(2, std::string(server) + "_server", manager.ServerRecord());
    }
    // The runner's replies, each behind the byte of the reply scanner.
    const std::vector<std::u16string> commands = vq::admin::ShellRunnerControl::Transcript();
    vq::com::ComPtr<IPowerShellRunner> runner;
    if (SUCCEEDED(
            CoCreateInstance(CLSID_PowerShellRunner, nullptr, CLSCTX_ALL, IID_IPowerShellRunner, runner.OutVoid())) &&
        runner) {
      for (size_t i = 0; i < commands.size() && i < 8; ++i) {
        vq::com::ComBstr text(commands[i]);
        vq::com::ComBstr reply;
        VARIANT_BOOL ok = VARIANT_FALSE;
        runner->ExecuteCommand(text.Get(), reply.Out(), &ok);
        Seed("admin_records", std::string(server) + "_reply" + std::to_string(i), Join({{8}, UnitBytes(reply.Text())}));
      }
    }
    // The tool's replies; the connect reply also as the message the pipe
    // carries.
    RequestServer tool;
    AffairRequestor::Connect2Exchage connect(serverName.c_str(), u"", u"", true, true, true);
    const Bytes reply = tool.Serve(connect.RequestText());
    Seed("pipe_reply", std::string(server) + "_connect", Join({{1}, reply}));
    Seed("pipe_reply", std::string(server) + "_message",
         Join({{0},
               pipe_message::Build(pipe_message::kFirstReplyKind, 0, reply.data(), static_cast<uint32_t>(reply.size()),
                                   7)}));
    CDOEXProc::CCDOExManager manager(false, true);
    if (!manager.Connect(serverName, u"", u"", true, true, true)) continue;
    std::vector<CDOEXProc::CCDOExStoreGroup*> groups;
    manager.GetStoreGroups(groups);
    while (!groups.empty()) {
      CDOEXProc::CCDOExStoreGroup* g = groups.back();
      AffairRequestor::ConnectWrapperSG request(g->Identity().c_str());
      Seed("pipe_reply", std::string(server) + "_group" + std::to_string(groups.size()),
           Join({{2}, tool.Serve(request.RequestText())}));
      groups.pop_back();
      g->Release();
    }
    std::vector<CDOEXProc::CCDOExMDBProc*> databases;
    manager.GetMailboxDBs(databases);
    while (!databases.empty()) {
      CDOEXProc::CCDOExMDBProc* d = databases.back();
      AffairRequestor::ConnectWrapperMDB request(d->Identity().c_str(), u"");
      Seed("pipe_reply", std::string(server) + "_database" + std::to_string(databases.size()),
           Join({{3}, tool.Serve(request.RequestText())}));
      databases.pop_back();
      d->Release();
    }
  }
  vq::lab::CurrentLab::Set(nullptr);
}

// Every request kind as the proxies write it, for the tool's reader.
void ToolRequestSeeds() {
  using namespace AffairRequestor;
  // The position in this list gives the file name, request1 to request12, so an entry added in the
  // middle renames those after it. Some names carry quotes, an ampersand or a letter outside
  // ASCII, to get the writer's treatment of such characters into the corpus.
  const std::unique_ptr<AffairBase> requests[] = {
      std::make_unique<Connect2Exchage>(u"EX2010", u"", u"", true, true, true),
      std::make_unique<ConnectWrapperMDB>(u"DB01", u""),
      std::make_unique<CreateMailBoxStoreDB>(u"EX2007\\First Storage Group", u"New DB", u""),
      std::make_unique<ConnectWrapperSG>(u"EX2007\\First Storage Group"),
      std::make_unique<CreateStoreGroup>(u"SG2"),
      std::make_unique<CreateMDB>(u"DB2", u"PF1", u""),
      std::make_unique<CreatePDB>(u"PF2"),
      std::make_unique<CreateMailbox>(u"DB01", u"", u"cn=J\u00f6rg", u"J\u00f6rg & \"Co\""),
      std::make_unique<MountMdb>(u"DB01", u"", 30),
      std::make_unique<DisMountMdb>(u"DB01", u"", 30),
      std::make_unique<MountPdb>(u"Public Folder Database EX2010", u"", 5),
      std::make_unique<GrantImperson>(u"backup"),
  };
  int n = 0;
  for (const auto& request : requests) {
    const std::string& text = request->RequestText();
    Seed("tool_request", "request" + std::to_string(++n), Bytes(text.begin(), text.end()));
  }
}

// The selectors are those of the mail records target: 0 folder, 1 message, 2 time, 3 field by
// field. The message text is used twice, so the plain field reader also starts from a real record.
void MailRecordSeeds() {
  vq::mail::MailFolderRecord folder;
  folder.estimatedSize = 43008;
  folder.subFolderCount = 2;
  folder.fullPath = u"box1\\Inbox";
  folder.name = u"Inbox";
  folder.containerClass = u"IPF.Note";
  Seed("mail_records", "folder", Join({{0}, UnitBytes(folder.ToText())}));
  vq::mail::MailMessageRecord message;
  // The fields are year, month, day of week, day, hour, minute, second and millisecond: Sunday 15
  // March 2009, 08:05:09.120. The submit time has a single-digit millisecond, 7.
  message.deliveryTime = {2009, 3, 0, 15, 8, 5, 9, 120};
  message.submitTime = {2009, 3, 0, 15, 8, 4, 59, 7};
  // This size is above the signed 32-bit limit of 2147483647 but fits an unsigned field. The
  // identity below is the largest 64-bit value, so a reader that parses either as signed would
  // show it.
  message.size = 3000000000u;
  message.path = u"box1\\Inbox\\";
  message.from = u"Alice Example";
  message.to = u"Bob Builder; Carol Chen";
  message.subject = u"RE: plan";
  message.identity = 18446744073709551615ull;
  message.messageClass = u"IPM.Note";
  const Bytes text = UnitBytes(message.ToText());
  Seed("mail_records", "message", Join({{1}, text}));
  Seed("mail_records", "time", Join({{2}, UnitBytes(vq::mail::FormatRecordTime(message.deliveryTime))}));
  Seed("mail_records", "fields", Join({{3}, text}));
}

}  // namespace

// The server-tree records as the record writers save them, and a reply and
// a command line as the runner sees them.
Bytes Units(uint8_t which, const std::u16string& text) {
  // Units are written low byte first, whatever the byte order of the machine: U+2019 becomes 19
  // 20.
  Bytes out = {which};
  for (char16_t unit : text) {
    out.push_back(static_cast<uint8_t>(unit & 0xFF));
    out.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return out;
}

// Gives the saved record as UTF-16 text, so that Units can put its selector in front. The length
// comes back in bytes and is halved to count units: 24 bytes are 12 units.
template <class Record>
std::u16string SavedUnits(const Record& record) {
  WCHAR* buffer = nullptr;
  unsigned int length = 0;
  record.SaveToBuffer(&buffer, &length);
  std::u16string text(buffer, length / 2);
  delete[] buffer;
  return text;
}

// These records differ from those in AdminSeeds in their details: a store name with a quote and a
// letter outside ASCII, a 16-byte binary identity, and a property set with three entries in use,
// holding a number, a truth value and text.
void ServerRecordSeeds() {
  CDOEXData::CDOExBasicStoreDBData database;
  database.name = u"DB'1 \u00FF";
  database.associatedStore = u"SG\\Public";
  vq::com::ComVariant::Text(u"1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d").Detach(&database.identity);
  Seed("server_records", "store_record", Units(1, SavedUnits(database)));
  CDOEXData::CDOPersonBaseData person;
  person.alias = u"ann";
  person.relativeIdentity = u"Users/Ann";
  const uint8_t guid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  vq::com::ComVariant::Bytes(guid, sizeof(guid)).Detach(&person.mailboxIdentity);
  Seed("server_records", "person_record", Units(2, SavedUnits(person)));
  CDOEXData::CDOExMDBData set;
  set.count = 3;
  for (int i = 0; i < 3; ++i) set.entries[i].loaded = 1;
  vq::com::ComVariant::Int32(5).Detach(&set.entries[0].value);
  vq::com::ComVariant::Bool(true).Detach(&set.entries[1].value);
  vq::com::ComVariant::Text(u"x").Detach(&set.entries[2].value);
  Seed("server_records", "mailbox_set", Units(3, SavedUnits(set)));
  // Two objects, each closed by a <-> line. The DataPath value has a colon of its own, so a reader
  // that split at the last colon would lose part of it.
  Seed("server_records", "reply",
       Units(6, u"Name:EX2010\r\nMounted:False\r\n<->\r\nName:Other\r\nDataPath:C:\\x\r\n<->\r\n"));
  // The quoted name holds both a doubled straight quote and a doubled typographic one. PowerShell
  // accepts either as a single quote, and doubling it inside the string stands for one literal
  // quote.
  Seed("server_records", "command",
       Units(7, u"Get-Mailbox -Database 'O''Brien’’s' -ResultSize Unlimited | Select-Object Identity,IsValid"));
}

// Exit code 2 means wrong arguments, 1 that a needed folder, image or lab could not be made.
// Intermediate files go to a fresh scratch folder, kept apart from the corpus and removed at the
// end. A failed removal does not change the result.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vq_fuzz_seeds OUT-FOLDER\n");
    return 2;
  }
  g_out = argv[1];
  char pattern[] = "/tmp/vqfuzz-seeds-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string scratch = pattern;
  BlockSeeds();
  ImageSeeds(scratch);
  BlockBuilderSeeds();
  IniSeed(scratch);
  LabSeeds(scratch);
  ServerRecordSeeds();
  MsgSeeds();
  AdminSeeds(scratch);
  MailRecordSeeds();
  ToolRequestSeeds();
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return 0;
}
