#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/AffairRequestor.h"

#include <tinyxml.h>

#include <vector>

#include "ExchangeBackup/ExchangeAdmin/QuoteForCommand.h"
#include "ExchangeBackup/LeBytes.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/PipeClientHolder.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/PowerShellPipeClient.h"
#include "Platform/Win32/SecureWipe.h"
#include "Platform/Win32/WideText.h"

namespace AffairRequestor {
namespace {

const char kTemplate[] = "<?xml version=\"1.0\"  standalone='no' >\n <CommandRequest/>";
constexpr size_t kShortestRequest = 11;
const char kPasswordAttribute[] = "AdminPWD";

}  // namespace

AffairBase::~AffairBase() {
  reply_.reset();
  VqSecureWipeAll(&text_);
}

void AffairBase::SetSecretAttribute(const char* name, LPCWSTR secret) {
  const std::string empty = std::string(name) + "=\"\"";
  const std::string::size_type at = text_.find(empty);
  if (at == std::string::npos || secret == nullptr) return;
  const size_t units = VqWcsLen(secret);
  std::vector<char> utf8(3 * units + 1, 0);
  const size_t bytes = VqWideToUtf8Buf(secret, utf8.data(), utf8.size());
  // As the XML printer writes an attribute value.
  std::string escaped;
  escaped.reserve(6 * bytes);
  for (size_t i = 0; i < bytes; ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&apos;"; break;
      default:
        if (c < 32) {
          const char digits[] = "0123456789ABCDEF";
          escaped += "&#x";
          escaped += digits[c >> 4];
          escaped += digits[c & 15];
          escaped += ';';
        } else {
          escaped += static_cast<char>(c);
        }
    }
  }
  std::string text;
  text.reserve(text_.size() + escaped.size());
  text.append(text_, 0, at + empty.size() - 1);
  text.append(escaped);
  text.append(text_, at + empty.size() - 1, std::string::npos);
  VqSecureWipeAll(&utf8);
  VqSecureWipeAll(&escaped);
  VqSecureWipeAll(&text_);
  text_.swap(text);
}

AffairBase::Attribute AffairBase::Text(const char* name, LPCWSTR value) {
  // Every text but the password is a name or an identity the tool puts into
  // a command.
  bool refused =
      value != nullptr && std::string(name) != kPasswordAttribute && HoldsControlCharacter(VqWideView(value));
  return Attribute{name, value ? VqWideToAnsi(VqWideView(value)) : std::string(), false, 0, refused};
}

AffairBase::Attribute AffairBase::Integer(const char* name, int value) {
  return Attribute{name, std::string(), true, value, false};
}

void AffairBase::Build(std::initializer_list<Attribute> attributes) {
  text_.clear();
  for (const Attribute& attribute : attributes) {
    if (attribute.refused) {
      refused_ = true;
      return;
    }
  }
  TiXmlDocument document;
  document.Parse(kTemplate);
  TiXmlElement* request = document.FirstChildElement();
  if (request == nullptr) return;
  for (const Attribute& attribute : attributes) {
    if (attribute.isInteger)
      request->SetAttribute(attribute.name, attribute.integer);
    else
      request->SetAttribute(attribute.name, attribute.value.c_str());
  }
  TiXmlPrinter printer;
  printer.SetIndent("");
  printer.SetLineBreak("");
  document.Accept(&printer);
  text_ = printer.CStr();
}

int AffairBase::SendRequest(const BYTE** payload, DWORD* size) {
  if (refused_) return kRequestRefusedText;
  if (text_.size() < kShortestRequest) return kRequestTextTooShort;
  PipeClientHolder* holder = GetPipeClientHolder();
  if (holder == nullptr) return kRequestNoHolder;
  reply_.reset();
  if (holder->client == nullptr) return kRequestExchangeFailed;
  ReplyBlock* reply = nullptr;
  const DWORD executed = holder->client->ExecuteCommand(text_.data(), static_cast<DWORD>(text_.size()), &reply);
  reply_.reset(reply);
  if (executed != 0) return kRequestExchangeFailed;
  if (reply_ == nullptr) return kRequestNoReply;
  if (reply_->data == nullptr || reply_->size < 4) return kRequestReplyTooShort;
  if (payload) *payload = reply_->data;
  if (size) *size = reply_->size;
  return kRequestOk;
}

// A negative result of SendRequest comes in as sent and must be passed on before reply_ is used,
// since reply_ may be null then. With 3 counts the header takes 12 bytes: a reply of 40 bytes
// leaves 28 bytes of records, one of 12 leaves none, and one of 10 gives
// kRequestReplyShorterThanCounts.
int AffairBase::ReadCounts(int sent, const BYTE** records, DWORD* size, DWORD* counts, DWORD countNumber) {
  if (sent < 0) return sent;
  DWORD header = 4 * countNumber;
  if (reply_->size < header) return kRequestReplyShorterThanCounts;
  for (DWORD i = 0; i < countNumber; ++i) counts[i] = vq::LoadU32(reply_->data, 4 * i);
  if (records) *records = reply_->data + header;
  if (size) *size = reply_->size - header;
  return kRequestOk;
}

int AffairBase::ReadConnectReply(const BYTE** records, DWORD* size, DWORD* count1, DWORD* count2, DWORD* count3) {
  if (refused_) return kRequestRefusedText;
  GetPowerShellPipeClient(GetPipeClientHolder());
  DWORD counts[3] = {};
  int result = ReadCounts(SendRequest(nullptr, nullptr), records, size, counts, 3);
  if (result == kRequestOk) {
    *count1 = counts[0];
    *count2 = counts[1];
    *count3 = counts[2];
  }
  return result;
}

int AffairBase::ReadReplyHeader2(const BYTE** records, DWORD* size, DWORD* count1, DWORD* count2) {
  DWORD counts[2] = {};
  int result = ReadCounts(SendRequest(nullptr, nullptr), records, size, counts, 2);
  if (result == kRequestOk) {
    *count1 = counts[0];
    *count2 = counts[1];
  }
  return result;
}

int AffairBase::ReadReplyHeader1(const BYTE** records, DWORD* size, DWORD* count1) {
  DWORD counts[1] = {};
  int result = ReadCounts(SendRequest(nullptr, nullptr), records, size, counts, 1);
  if (result == kRequestOk) *count1 = counts[0];
  return result;
}

Connect2Exchage::Connect2Exchage(LPCWSTR serverName, LPCWSTR adminName, LPCWSTR adminPassword, bool getOrg,
                                 bool getExtendData, bool getMailbox) {
  // The password goes in after the XML is printed, so that no copy of it is
  // left in the parser's freed memory.
  Build({Integer("CmdIndex", 1), Text("ServerName", serverName), Text("AdminName", adminName),
         Text(kPasswordAttribute, nullptr), Integer("GetOrg", getOrg ? 1 : 0),
         Integer("GetExtendData", getExtendData ? 1 : 0), Integer("GetMailbox", getMailbox ? 1 : 0)});
  SetSecretAttribute(kPasswordAttribute, adminPassword);
}

ConnectWrapperMDB::ConnectWrapperMDB(LPCWSTR mdbIdentity, LPCWSTR sgIdentity) {
  // Here MdbName stands ahead of CmdIndex. Build sets the attributes in list order, so moving an
  // entry changes the text that is sent.
  Build({Text("MdbName", mdbIdentity), Integer("CmdIndex", 2), Text("SgName", sgIdentity)});
}

CreateMailBoxStoreDB::CreateMailBoxStoreDB(LPCWSTR sgIdentity, LPCWSTR mdbName, LPCWSTR defaultPdb) {
  Build({Integer("CmdIndex", 3), Text("SgName", sgIdentity), Text("MdbName", mdbName), Text("DefaultPdb", defaultPdb)});
}

ConnectWrapperSG::ConnectWrapperSG(LPCWSTR sgIdentity) { Build({Integer("CmdIndex", 4), Text("SgName", sgIdentity)}); }

CreateStoreGroup::CreateStoreGroup(LPCWSTR storeName) { Build({Integer("CmdIndex", 5), Text("StoreName", storeName)}); }

CreateMDB::CreateMDB(LPCWSTR mdbName, LPCWSTR defaultPdb, LPCWSTR unused) {
  (void)unused;
  Build({Integer("CmdIndex", 6), Text("MdbName", mdbName), Text("DefaultPdb", defaultPdb)});
}

CreatePDB::CreatePDB(LPCWSTR pdbName) { Build({Integer("CmdIndex", 7), Text("PdbName", pdbName)}); }

CreateMailbox::CreateMailbox(LPCWSTR mdbIdentity, LPCWSTR sgIdentity, LPCWSTR adName, LPCWSTR userDisplayName) {
  Build({Text("MdbName", mdbIdentity), Integer("CmdIndex", 8), Text("SgName", sgIdentity), Text("ADName", adName),
         Text("UserDisplayName", userDisplayName)});
}

MountMdb::MountMdb(LPCWSTR mdbIdentity, LPCWSTR sgIdentity, int timeOut) {
  Build(
      {Text("MdbName", mdbIdentity), Integer("CmdIndex", 9), Text("SgName", sgIdentity), Integer("timeOut", timeOut)});
}

DisMountMdb::DisMountMdb(LPCWSTR mdbIdentity, LPCWSTR sgIdentity, int timeOut) {
  Build(
      {Text("MdbName", mdbIdentity), Integer("CmdIndex", 10), Text("SgName", sgIdentity), Integer("timeOut", timeOut)});
}

MountPdb::MountPdb(LPCWSTR pdbIdentity, LPCWSTR sgIdentity, int timeOut) {
  Build(
      {Text("PdbName", pdbIdentity), Integer("CmdIndex", 11), Text("SgName", sgIdentity), Integer("timeOut", timeOut)});
}

GrantImperson::GrantImperson(LPCWSTR userName) { Build({Integer("CmdIndex", 12), Text("UserName", userName)}); }

}  // namespace AffairRequestor
