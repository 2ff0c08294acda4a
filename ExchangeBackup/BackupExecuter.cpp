/*
 * Takes a backup from the server connection to the node walk. ReadAllBackupBasicData connects and
 * derives layoutKind_ from the manager's version mode, CreateImageFile uses that layout for the
 * image parameters and opens the writer, and HandleBackup gives reader, writer and layout to the
 * root node. The steps depend on this order: before the first one the layout is still its initial
 * 0, and before the second this class has opened no image. ReleaseConnections ends the use of the
 * manager and the mail holder.
 */
#include "ExchangeBackup/BackupExecuter.h"

#include <algorithm>
#include <new>
#include <string>

#include "ExchangeBackup/BackupCommonData.h"
#include "ExchangeBackup/BackupStepReporter.h"
#include "ExchangeBackup/CommandBlock.h"
#include "ExchangeBackup/ContextData.h"
#include "ExchangeBackup/DiagLog.h"
#include "ExchangeBackup/ExchangeSources.h"
#include "ExchangeBackup/ImageParamBuilder.h"
#include "ExchangeBackup/ImageProc/ImageParam.h"
#include "ExchangeBackup/LangText.h"
#include "ExchangeBackup/NodeBackup.h"
#include "ExchangeBackup/NodeInfoData.h"
#include "ExchangeBackup/ProgressInfoEx.h"
#include "ExchangeBackup/ReaderBuffer.h"
#include "ExchangeBackup/SingletonT.h"

using vq::ErrorCode;

namespace {

ErrorCode Kind(uint32_t kind, uint32_t line) { return vq::MakeError(line, vq::kModuleFrame, kind); }
// A macro, so that __LINE__ gives the line of the failing return and not one fixed line inside
// Kind.
#define FRAME_ERROR(kind) Kind((kind), static_cast<uint32_t>(__LINE__))

constexpr uint32_t kErrConnectRefused = 0x401;
constexpr uint32_t kErrNoVersionMode = 0x482;
constexpr uint32_t kConnectStep = 6;

}  // namespace

ErrorCode CBackupExecuter::ReadAllBackupBasicData(uint8_t* body) {
  if (body == nullptr) {
    FrameLogError(u"pCmdBody = NULL");
    return FRAME_ERROR(vq::kErrInvalidArgument);
  }
  CBackupCommonData& data = CSingletonT<CBackupCommonData>::Instance();
  CBackupStepReporter* reporter = data.GetStepReporter();
  if (reporter == nullptr) {
    FrameLogError(u"pBackupStepReporter = NULL");
    return FRAME_ERROR(vq::kErrGeneral);
  }
  // An unattended run skips only the text; the connection is made either way.
  if (CCommandBody(body).Unattended() == 0) {
    const std::u16string text = LangText(u"Exchange", u"STEP_DES_VQ_CONNECT_EXCH", u"Connecting to Exchange Server...");
    reporter->SendStep(text.c_str(), 2);
  }
  const ErrorCode r = ConnectExchangeServer(body);
  if (r != 0) {
    FrameLogError(u"ConnectExchangeServer Fail", r);
    return r;
  }
  CSingletonT<CProgressInfoEx>::Instance().SetStep(kConnectStep, false);
  CDOEXProc::CCDOExManager* manager = reader_.GetManager();
  if (manager == nullptr) return FRAME_ERROR(vq::kErrGeneral);
  // Mode -1 ends the step, while 0 and 1 choose the layout. For other modes layoutKind_ keeps its
  // value, 0 in a new executer, and the step still succeeds.
  switch (manager->GetVersionMode()) {
    case -1: FrameLogError(u"GetExchangeSnapIn Err"); return FRAME_ERROR(kErrNoVersionMode);
    case 0: layoutKind_ = kLayoutStorageGroups; break;
    case 1: layoutKind_ = kLayoutDatabases; break;
    default: break;
  }
  return 0;
}

ErrorCode CBackupExecuter::ConnectExchangeServer(uint8_t* body) {
  if (body == nullptr) return FRAME_ERROR(vq::kErrInvalidArgument);
  CDOEXProc::CCDOExManager* manager = reader_.GetManager();
  if (manager == nullptr) return FRAME_ERROR(vq::kErrGeneral);
  const char16_t* server = CSingletonT<CContextData>::Instance().GetServerName();
  if (server == nullptr || server[0] == 0) return FRAME_ERROR(vq::kErrGeneral);
  CCommandBody view(body);
  const std::u16string user = view.Connection1();
  // A non-const copy, so that the characters can be overwritten right after Connect, before either
  // outcome returns.
  std::u16string password = view.Connection2();
  const bool connected = manager->Connect(server, user, password, false, false, true);
  std::fill(password.begin(), password.end(), u'\0');
  if (!connected) return FRAME_ERROR(kErrConnectRefused);
  // The role goes only to a server that accepted the connection.
  manager->GrantImpersonation(u"");
  return 0;
}

ErrorCode CBackupExecuter::CreateImageFile(uint8_t* body) {
  if (body == nullptr) return FRAME_ERROR(vq::kErrInvalidArgument);
  CDOEXProc::CCDOExManager* manager = reader_.GetManager();
  if (manager == nullptr) return FRAME_ERROR(vq::kErrGeneral);
  uint8_t block[ImageParam::kSize];
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const std::u16string version = ManagerVersionText(manager);
  ErrorCode r = BuildImageParamBlock(body, version.c_str(), layoutKind_, now, block);
  if (r != 0) return r;
  ImageParam param = ImageParam::Load(block);
  // The block and param each hold the password. The block is cleared once Load has read it, and
  // the field in param once Open has returned, whether or not the image was opened.
  std::fill(block, block + sizeof(block), 0);
  r = writer_.Open(&param);
  std::fill(param.szPassword, param.szPassword + 64, u'\0');
  return r;
}

ErrorCode CBackupExecuter::HandleBackup() {
  // The reader makes a manager when it holds none, so a non-null pointer does not prove that
  // ConnectExchangeServer has run.
  CDOEXProc::CCDOExManager* manager = reader_.GetManager();
  if (manager == nullptr) {
    FrameLogError(u"pCDOExManager = NULL");
    return FRAME_ERROR(vq::kErrGeneral);
  }
  MapiExchange* holder = reader_.GetMailHolder();
  if (holder == nullptr) {
    FrameLogError(u"pMapiProc = NULL");
    return FRAME_ERROR(vq::kErrGeneral);
  }
  CSingletonT<CNodeInfoData>::Instance().Parse(true);
  holder->SetExchangeVersion(ManagerVersionText(manager).c_str(), 15, 1);
  // The shared buffer is not set up here; it must be ready beforehand, or the backup stops before
  // the walk.
  if (!CSingletonT<CReaderBuffer>::Instance().IsReady()) {
    FrameLogError(u"ReaderBufferSL is not inited");
    return FRAME_ERROR(vq::kErrGeneral);
  }
  // The root works on this object's own reader and writer and is gone when the method returns,
  // before ReleaseConnections can take the connections away.
  CRootNodeBackup root(&reader_, &writer_, layoutKind_);
  return root.Backup();
}

void CBackupExecuter::ReleaseConnections() {
  // The reader's plain file reader is left as it is; only the two Exchange objects go.
  reader_.ReleaseManager();
  reader_.ReleaseMailHolder();
}

// Gives null when memory runs out, so the caller has to test the result; the new object belongs to
// the caller.
IBackupExecuter* CreateDefaultBackupExecuter() { return new (std::nothrow) CBackupExecuter; }
