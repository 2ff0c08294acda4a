#include "ExchangeBackup/MailAccess/MapiBufferImpl.h"

#include "ExchangeBackup/MailAccess/CrashGuard.h"
#include "ExchangeBackup/MailAccess/MemoryBuffer.h"
#include "ExchangeBackup/MailAccess/TempMsgFiles.h"
#include "Platform/Win32/FileApi.h"

namespace {

// Source lines of the guarded operations, as the crash line reports them.
constexpr int kLineReleaseRef = 61;
constexpr int kLineSetSize = 92;
constexpr int kLineGetSize = 131;
constexpr int kLineReadAt = 146;
constexpr int kLineWriteAt = 190;
constexpr int kLineSetSwapFilePath = 234;
constexpr int kLineLoadFromFile = 262;

}  // namespace

MapiBufferImpl::~MapiBufferImpl() { ReleaseRef(); }

int MapiBufferImpl::ReleaseRef() {
  return vq::mail::Guarded<int>(u"MapiBufferImpl::ReleaseRef", kLineReleaseRef, IMapiBuffer::kBufferNone, [&]() -> int {
    if (byteArray_ != nullptr) {
      byteArray_->Release();
      byteArray_ = nullptr;
    }
    if (memory_ != nullptr) MemoryBufferFactory::Instance().ReleaseMemoryBuffer(memory_);
    CloseSwapFile();
    return 0;
  });
}

void MapiBufferImpl::CloseSwapFile() {
  if (swapFile_ == nullptr) return;
  CloseHandle(swapFile_);
  swapFile_ = nullptr;
}

int MapiBufferImpl::OpenSwapFile(const char16_t* method, const std::u16string& path, uint32_t access, uint32_t share,
                                 uint32_t disposition, bool deleteOnClose) {
  HANDLE file = CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    WriteMailLog(u"%s failed CreateFile %s:%d\n", method, path.c_str(), static_cast<int>(GetLastError()));
    return IMapiBuffer::kBufferNone;
  }
  // Deleted on close: the name goes now and the open file stays the
  // buffer's, so no end of the process leaves a copy of a message behind.
  if (deleteOnClose) DeleteFileW(path.c_str());
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) size.QuadPart = 0;
  CloseSwapFile();
  swapFile_ = file;
  size_ = static_cast<uint64_t>(size.QuadPart);
  return 0;
}

int MapiBufferImpl::SetSize(uint64_t size) {
  return vq::mail::Guarded<int>(u"MapiBufferImpl::SetSize", kLineSetSize, IMapiBuffer::kBufferNone, [&]() -> int {
    size_ = size;
    if (byteArray_ != nullptr || swapFile_ != nullptr) return 0;
    if (memory_ == nullptr) memory_ = MemoryBufferFactory::Instance().GetMemoryBuffer(size);
    if (memory_ != nullptr && memory_->SetSize(size) != 0) MemoryBufferFactory::Instance().ReleaseMemoryBuffer(memory_);
    if (memory_ != nullptr) return 0;
    const std::u16string path = TempMsgFiles::PathFor(this);
    if (OpenSwapFile(u"MapiBufferImpl::SetSize", path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS, true) != 0)
      return IMapiBuffer::kBufferNoSwapFile;
    size_ = size;
    return 0;
  });
}

int MapiBufferImpl::GetSize(uint64_t* size) {
  return vq::mail::Guarded<int>(u"MapiBufferImpl::GetSize", kLineGetSize, IMapiBuffer::kBufferNone, [&]() -> int {
    if (size == nullptr) return IMapiBuffer::kBufferNone;
    *size = size_;
    return 0;
  });
}

int MapiBufferImpl::ReadAt(uint64_t offset, void* data, uint32_t length, uint32_t* count) {
  return vq::mail::Guarded<int>(u"MapiBufferImpl::ReadAt", kLineReadAt, IMapiBuffer::kBufferNone, [&]() -> int {
    uint32_t done = 0;
    if (count != nullptr) *count = 0;
    if (byteArray_ != nullptr) {
      ULARGE_INTEGER at{};
      at.QuadPart = offset;
      ULONG read = 0;
      HRESULT hr = byteArray_->ReadAt(at, data, length, &read);
      if (count != nullptr) *count = read;
      return SUCCEEDED(hr) && read == length ? IMapiBuffer::kBufferDone : IMapiBuffer::kBufferShort;
    }
    if (memory_ != nullptr) return memory_->ReadAt(offset, data, length, count);
    if (swapFile_ == nullptr) return IMapiBuffer::kBufferNone;
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(swapFile_, at, nullptr, FILE_BEGIN)) return IMapiBuffer::kBufferShort;
    DWORD read = 0;
    BOOL ok = ReadFile(swapFile_, data, length, &read, nullptr);
    done = read;
    if (count != nullptr) *count = done;
    return ok && done == length ? IMapiBuffer::kBufferDone : IMapiBuffer::kBufferShort;
  });
}

int MapiBufferImpl::WriteAt(uint64_t offset, const void* data, uint32_t length, uint32_t* count) {
  return vq::mail::Guarded<int>(u"MapiBufferImpl::WriteAt", kLineWriteAt, IMapiBuffer::kBufferNone, [&]() -> int {
    if (count != nullptr) *count = 0;
    if (byteArray_ != nullptr) {
      ULARGE_INTEGER at{};
      at.QuadPart = offset;
      ULONG wrote = 0;
      HRESULT hr = byteArray_->WriteAt(at, data, length, &wrote);
      if (count != nullptr) *count = wrote;
      return SUCCEEDED(hr) && wrote == length ? IMapiBuffer::kBufferDone : IMapiBuffer::kBufferShort;
    }
    if (memory_ != nullptr) return memory_->WriteAt(offset, data, length, count);
    if (swapFile_ == nullptr) return IMapiBuffer::kBufferNone;
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(swapFile_, at, nullptr, FILE_BEGIN)) return IMapiBuffer::kBufferShort;
    DWORD wrote = 0;
    BOOL ok = WriteFile(swapFile_, data, length, &wrote, nullptr);
    if (count != nullptr) *count = wrote;
    return ok && wrote == length ? IMapiBuffer::kBufferDone : IMapiBuffer::kBufferShort;
  });
}

std::u16string MapiBufferImpl::NewTempMsgPath(const void* owner) {
  std::u16string path = TempMsgFiles::PathFor(owner);
  issuedPaths_.insert(path);
  return path;
}

int MapiBufferImpl::SetSwapFilePath(const char16_t* path) {
  return vq::mail::Guarded<int>(
      u"MapiBufferImpl::SetSwapFilePath", kLineSetSwapFilePath, IMapiBuffer::kBufferNone, [&]() -> int {
        if (path == nullptr) return IMapiBuffer::kBufferNone;
        std::u16string name(path);
        auto issued = issuedPaths_.find(name);
        // The buffer's own: a name it handed out, or a file this call creates.
        const bool ours = issued != issuedPaths_.end() || GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES;
        // A file the buffer did not name is read, never deleted.
        if (OpenSwapFile(u"MapiBufferImpl::SetSwapFilePath", name, GENERIC_READ, 0, OPEN_ALWAYS, ours) != 0)
          return IMapiBuffer::kBufferNone;
        if (issued != issuedPaths_.end()) issuedPaths_.erase(issued);
        return 0;
      });
}

int MapiBufferImpl::LoadFromFile(const char16_t* path) {
  return vq::mail::Guarded<int>(
      u"MapiBufferImpl::LoadFromFile", kLineLoadFromFile, IMapiBuffer::kBufferNone, [&]() -> int {
        if (path == nullptr) return IMapiBuffer::kBufferNone;
        return OpenSwapFile(u"MapiBufferImpl::LoadFromFile", path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, false);
      });
}
