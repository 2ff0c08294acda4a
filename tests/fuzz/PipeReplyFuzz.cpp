// The tool channel's replies over any bytes. The first byte picks the reader:
//   0  a message as the pipe delivers it: the receive record around it goes
//      to the client's receive side, and a well-formed reply's payload is
//      kept in a reply block as the client hands it to a request;
//   1  a connect reply's payload: three counts, then the manager, server,
//      storage group, database and person records as the proxies read them;
//   2  a storage group reply's payload: two counts, then the databases;
//   3  a database reply's payload: one count, then the persons.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ExchangeBackup/ExchangeAdmin/CDOExData.h"
#include "ExchangeBackup/LeBytes.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/CDOEXProcWrapper.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/PipeMessageHeader.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/PipeRecvRecord.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/PowerShellPipeClient.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/ReplyBlock.h"

namespace {

using namespace CDOEXProcWrapper;

// Reads one object's fields and record as the proxies do; false when it
// does not parse (the object is released either way).
template <class Object, class Record>
bool ReadOne(Object* object, Record* record, CDOEXData::WideStream& stream) {
  bool ok = true;
  try {
    object->ReadFrom(stream);
    record->ReadFrom(stream);
  } catch (const CDOEXData::RecordReadError&) {
    ok = false;
  }
  object->Release();
  return ok;
}

enum class Reply { kConnect, kGroup, kDatabase };

// A reply's payload as the proxy of its request reads it: the counts, then
// the records they announce.
void ReadReply(const BYTE* payload, DWORD size, Reply kind) {
  const DWORD countNumber = kind == Reply::kConnect ? 3 : kind == Reply::kGroup ? 2 : 1;
  if (size < 4 * countNumber) return;
  DWORD counts[3] = {};
  for (DWORD i = 0; i < countNumber; ++i) counts[i] = vq::LoadU32(payload, 4 * static_cast<size_t>(i));
  CDOEXData::WideStream stream = RecordStream(payload + 4 * countNumber, size - 4 * countNumber);
  CCDOExMWrapper manager;
  DWORD mailboxDatabases = 0, publicDatabases = 0;
  if (kind == Reply::kConnect) {
    try {
      manager.ReadFrom(stream);
      manager.ServerRecord().ReadFrom(stream);
    } catch (const CDOEXData::RecordReadError&) {
      return;
    }
    if (manager.GetVersionMode() < 1) {
      for (DWORD i = 0; i < counts[0]; ++i) {
        auto* group = new CCDOExSGWrapper(&manager);
        if (!ReadOne(group, group->GetRecord(), stream)) break;
      }
      return;
    }
    mailboxDatabases = counts[1];
    publicDatabases = counts[2];
  } else if (kind == Reply::kGroup) {
    mailboxDatabases = counts[0];
    publicDatabases = counts[1];
  } else {
    auto* database = new CCDOExMDBWrapper(static_cast<CDOEXProc::CCDOExManager*>(&manager));
    for (DWORD i = 0; i < counts[0]; ++i) {
      auto* person = new CCDOExPWrapper<CCDOExMDBWrapper>(database);
      if (!ReadOne(static_cast<CDOEXProc::CCDOExMailboxPerson*>(person), &person->record, stream)) break;
    }
    database->Release();
    return;
  }
  for (DWORD i = 0; i < mailboxDatabases; ++i) {
    auto* database = new CCDOExMDBWrapper(static_cast<CDOEXProc::CCDOExManager*>(&manager));
    if (!ReadOne(database, database->GetRecord(), stream)) return;
  }
  for (DWORD i = 0; i < publicDatabases; ++i) {
    auto* database = new CCDOExPDBWrapper(static_cast<CDOEXProc::CCDOExManager*>(&manager));
    if (!ReadOne(database, database->GetRecord(), stream)) return;
  }
}

void ReceiveMessage(const uint8_t* message, size_t size) {
  std::vector<uint8_t> record(pipe_record::kRecvOverhead + size, 0);
  vq::StoreU32(record.data(), pipe_record::kSizeOffset, static_cast<uint32_t>(size));
  if (size > 0) std::memcpy(record.data() + pipe_record::kMessageOffset, message, size);
  static CPowerShellPipeClient* client = new CPowerShellPipeClient();
  client->OnRecv(record.data(), record.size());
  // A record that claims more than it carries.
  vq::StoreU32(record.data(), pipe_record::kSizeOffset, static_cast<uint32_t>(size + 1));
  client->OnRecv(record.data(), record.size());
  if (!pipe_message::IsWellFormedReply(message, size)) return;
  const DWORD payload = vq::LoadU32(message, pipe_message::kPayloadLengthOffset);
  ReplyBlock* block = CreateReplyBlock(message + pipe_message::kHeaderLength, payload);
  if (block == nullptr) return;
  ReadReply(block->data, block->size, Reply::kConnect);
  ReleaseReplyBlock(block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* rest = data + 1;
  const DWORD restSize = static_cast<DWORD>(std::min<size_t>(size - 1, 1u << 20));
  switch (data[0] % 4) {
    case 0: ReceiveMessage(rest, restSize); break;
    case 1: ReadReply(rest, restSize, Reply::kConnect); break;
    case 2: ReadReply(rest, restSize, Reply::kGroup); break;
    default: ReadReply(rest, restSize, Reply::kDatabase); break;
  }
  return 0;
}
