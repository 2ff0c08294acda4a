#include "ExchangeBackup/UserLogWriter.h"

#include "ExchangeBackup/CommandBlock.h"
#include "ExchangeBackup/SiblingLoader.h"
#include "ExchangeBackup/SingletonT.h"
#include "ExchangeBackup/UserLogPtr.h"

UserLogWriter::UserLogWriter() {
  orlund_ = GetOrlund("Orlund");
  if (orlund_ != nullptr) opened_ = orlund_->Open(1) == 0;
  record_.Zero();
}

UserLogWriter::~UserLogWriter() {
  // The shared pointer has to drop this writer before the log closes, so that it is not handed out
  // half destroyed. The IsDeleted test covers a writer that outlives the singleton.
  if (!CSingletonT<CUserLogPtr>::IsDeleted()) CSingletonT<CUserLogPtr>::Instance().Forget(this);
  if (orlund_ != nullptr) {
    orlund_->Close();
    orlund_->Release();
    orlund_ = nullptr;
  }
}

void UserLogWriter::SetTask(const void* block, uint32_t typeCode) {
  if (block == nullptr) return;
  CCommandHeader header(block);
  record_.SetTypeCode(typeCode);
  record_.SetCommandCode(header.CommandCode());
  uint8_t* raw = GetCommandBody(const_cast<void*>(block));
  // A mirror check gets its fixed name even without a body. In other cases a missing body leaves
  // the record's earlier name and id in place.
  if (header.IsMirrorCheck()) {
    record_.SetTaskName(u"Exchange Mirror Check");
  } else if (raw != nullptr) {
    record_.SetTaskName(CCommandBody(raw).LogTaskName().c_str());
  }
  if (raw != nullptr) record_.SetTaskId(CCommandBody(raw).TaskIdBytes());
}

vq::ErrorCode UserLogWriter::Write(vq::ErrorCode code, const char16_t* text) {
  if (orlund_ == nullptr) return VQ_ERROR(vq::kModuleFrame, vq::kErrBadArgument);
  record_.SetCode(code);
  if (text != nullptr && !record_.SetText(text)) return VQ_ERROR(vq::kModuleFrame, vq::kErrBadArgument);
  return orlund_->Write(record_.Bytes());
}

vq::ErrorCode UserLogWriter::WriteBegin(const char16_t* text) {
  record_.SetLevel(CUserLogRecord::kLevelInfo);
  record_.SetKind(CUserLogRecord::kKindBegin);
  return Write(0, text);
}

vq::ErrorCode UserLogWriter::WriteEnd(vq::ErrorCode code, const char16_t* text) {
  record_.SetLevel(CUserLogRecord::kLevelInfo);
  record_.SetKind(CUserLogRecord::kKindEnd);
  return Write(code, text);
}

vq::ErrorCode UserLogWriter::WriteCopyResult(const char16_t* text) { return WriteNote(text); }

vq::ErrorCode UserLogWriter::WriteNote(const char16_t* text) {
  record_.SetLevel(CUserLogRecord::kLevelInfo);
  record_.SetKind(CUserLogRecord::kKindOther);
  return Write(0, text);
}

vq::ErrorCode UserLogWriter::WriteFailure(vq::ErrorCode code, const char16_t* text) {
  record_.SetLevel(CUserLogRecord::kLevelFailure);
  record_.SetKind(CUserLogRecord::kKindOther);
  return Write(code, text);
}
