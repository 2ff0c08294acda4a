// The XML command requests that carry the administrative operations to the
// 64-bit tool, and the reading of their replies.
//
// Each request is one CommandRequest element whose CmdIndex attribute names
// the command and whose other attributes carry its arguments, in the order
// they are set. The reply's payload starts with unsigned 32-bit counts (or a
// status word) and goes on with UTF-16LE record text.
#pragma once

#include <initializer_list>
#include <string>

#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/ReplyBlock.h"
#include "Platform/Win32/WinTypes.h"

namespace AffairRequestor {

// Results of the requests.
enum : int {
  kRequestOk = 0,
  kRequestTextTooShort = -1,
  kRequestNoHolder = -2,
  kRequestExchangeFailed = -3,
  kRequestNoReply = -4,
  kRequestReplyTooShort = -5,
  kRequestReplyShorterThanCounts = -6,
  // A name or identity holds a control character; nothing was sent.
  kRequestRefusedText = -7,
};

class AffairBase {
 public:
  virtual ~AffairBase();
  AffairBase(const AffairBase&) = delete;
  AffairBase& operator=(const AffairBase&) = delete;

  const std::string& RequestText() const { return text_; }

  // The reply's payload, valid while this request lives.
  int SendRequest(const BYTE** payload, DWORD* size);
  // Connect2Exchage: starts the tool again when needed, then three counts.
  int ReadConnectReply(const BYTE** records, DWORD* size, DWORD* count1, DWORD* count2, DWORD* count3);
  int ReadReplyHeader2(const BYTE** records, DWORD* size, DWORD* count1, DWORD* count2);
  int ReadReplyHeader1(const BYTE** records, DWORD* size, DWORD* count1);

 protected:
  AffairBase() = default;
  // One attribute: a name and its printed value, in creation order.
  struct Attribute {
    const char* name;
    std::string value;
    bool isInteger;
    int integer;
    bool refused;  // a name or identity that must not be sent
  };
  static Attribute Text(const char* name, LPCWSTR value);
  static Attribute Integer(const char* name, int value);
  void Build(std::initializer_list<Attribute> attributes);
  // Puts the secret into the built text as the value of the named attribute,
  // which Build printed empty. Every buffer the secret passes through on its
  // way is wiped; the text itself is wiped when the request goes.
  void SetSecretAttribute(const char* name, LPCWSTR secret);

 private:
  int ReadCounts(int sent, const BYTE** records, DWORD* size, DWORD* counts, DWORD countNumber);

  std::string text_;
  bool refused_ = false;
  ReplyBlockPtr reply_;
};

class Connect2Exchage : public AffairBase {
 public:
  Connect2Exchage(LPCWSTR serverName, LPCWSTR adminName, LPCWSTR adminPassword, bool getOrg, bool getExtendData,
                  bool getMailbox);
};

class ConnectWrapperMDB : public AffairBase {
 public:
  ConnectWrapperMDB(LPCWSTR mdbIdentity, LPCWSTR sgIdentity);
};

class CreateMailBoxStoreDB : public AffairBase {
 public:
  CreateMailBoxStoreDB(LPCWSTR sgIdentity, LPCWSTR mdbName, LPCWSTR defaultPdb);
};

class ConnectWrapperSG : public AffairBase {
 public:
  explicit ConnectWrapperSG(LPCWSTR sgIdentity);
};

class CreateStoreGroup : public AffairBase {
 public:
  explicit CreateStoreGroup(LPCWSTR storeName);
};

class CreateMDB : public AffairBase {
 public:
  // The third text is taken and not sent.
  CreateMDB(LPCWSTR mdbName, LPCWSTR defaultPdb, LPCWSTR unused);
};

class CreatePDB : public AffairBase {
 public:
  explicit CreatePDB(LPCWSTR pdbName);
};

class CreateMailbox : public AffairBase {
 public:
  CreateMailbox(LPCWSTR mdbIdentity, LPCWSTR sgIdentity, LPCWSTR adName, LPCWSTR userDisplayName);
};

class MountMdb : public AffairBase {
 public:
  MountMdb(LPCWSTR mdbIdentity, LPCWSTR sgIdentity, int timeOut);
};

class DisMountMdb : public AffairBase {
 public:
  DisMountMdb(LPCWSTR mdbIdentity, LPCWSTR sgIdentity, int timeOut);
};

class MountPdb : public AffairBase {
 public:
  MountPdb(LPCWSTR pdbIdentity, LPCWSTR sgIdentity, int timeOut);
};

class GrantImperson : public AffairBase {
 public:
  explicit GrantImperson(LPCWSTR userName);
};

}  // namespace AffairRequestor
