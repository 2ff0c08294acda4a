#include "ExchangeBackup/MailAccess/IMapiBuffer.h"

#include "ExchangeBackup/MailAccess/MapiBufferImpl.h"

#include <new>

IMapiBuffer::IMapiBuffer() : impl_(new (std::nothrow) MapiBufferImpl()) {}

IMapiBuffer::~IMapiBuffer() {
  if (impl_ != nullptr) {
    // ImplRef hands out the pointer itself, so the object deleted here is whichever one it points
    // to by now.
    impl_->ReleaseRef();
    delete impl_;
  }
}

int IMapiBuffer::ReleaseRef() { return impl_ != nullptr ? impl_->ReleaseRef() : kBufferNone; }

int IMapiBuffer::SetSize(uint64_t size) { return impl_ != nullptr ? impl_->SetSize(size) : kBufferNone; }

int IMapiBuffer::GetSize(uint64_t* size) { return impl_ != nullptr ? impl_->GetSize(size) : kBufferNone; }

int IMapiBuffer::ReadAt(uint64_t offset, void* data, uint32_t length, uint32_t* count) {
  return impl_ != nullptr ? impl_->ReadAt(offset, data, length, count) : kBufferNone;
}

int IMapiBuffer::WriteAt(uint64_t offset, const void* data, uint32_t length, uint32_t* count) {
  return impl_ != nullptr ? impl_->WriteAt(offset, data, length, count) : kBufferNone;
}

int IMapiBuffer::SetSwapFilePath(const char16_t* path) {
  return impl_ != nullptr ? impl_->SetSwapFilePath(path) : kBufferNone;
}

int IMapiBuffer::LoadFromFile(const char16_t* path) {
  return impl_ != nullptr ? impl_->LoadFromFile(path) : kBufferNone;
}

IMapiBuffer* GetMessageBuffer() {
  // A function-local static is built once, at the first call, even when other module initializers
  // ask for it earlier than the pointer below does.
  static IMapiBuffer buffer;
  return &buffer;
}

namespace {

// Built when the module loads, before any task.
[[maybe_unused]] IMapiBuffer* const g_messageBufferAtLoad = GetMessageBuffer();

}  // namespace
