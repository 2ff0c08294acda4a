#include "Platform/Pipe/NamedPipe.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Pipe/HandleLookup.h"
#include "Platform/Pipe/PipeFolder.h"
#include "Platform/Win32/SecureWipe.h"
#include "Platform/Win32/WideText.h"

namespace vqpipe {
namespace {

constexpr size_t kFrameSize = 4;
// How long a peek waits for the rest of a message that has begun.
constexpr int kPeekPatienceMs = 1000;

// ECONNREFUSED means a socket file that nobody listens on, so it is reported like a pipe that does
// not exist. Codes without a case count as a broken pipe.
DWORD ErrnoToError(int error) {
  switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ECONNREFUSED: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOMEM:
    case ENOBUFS: return ERROR_NOT_ENOUGH_MEMORY;
    case EPIPE: return ERROR_NO_DATA;
    default: return ERROR_BROKEN_PIPE;
  }
}

// Asks the kernel for the peer's credentials on this connection. The pid is stored even when the
// user differs, so callers must go by the result.
bool PeerIsSameUser(int fd, pid_t* pid) {
  struct ucred cred;
  socklen_t size = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return false;
  if (pid) *pid = cred.pid;
  return cred.uid == ::geteuid();
}

sockaddr_un AddressOf(const std::string& path) {
  sockaddr_un address;
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  // The path must be shorter than sun_path; the zeroed rest of the array then terminates it.
  std::memcpy(address.sun_path, path.c_str(), path.size());
  return address;
}

class CPipeObject : public CVqKernelObject {
 public:
  CPipeObject(int listenFd, int connFd, std::string boundPath)
      : listenFd_(listenFd), connFd_(connFd), boundPath_(std::move(boundPath)) {
    if (connFd_ >= 0) PeerIsSameUser(connFd_, &peerPid_);
    struct stat info;
    if (listenFd_ >= 0 && ::lstat(boundPath_.c_str(), &info) == 0) boundInode_ = info.st_ino;
  }
  ~CPipeObject() override {
    DropConnection();
    VqSecureWipeAll(&buffer_);
    if (listenFd_ >= 0) {
      ::close(listenFd_);
      // The name is removed only while it is still this server's socket.
      struct stat info;
      if (::lstat(boundPath_.c_str(), &info) == 0 && info.st_ino == boundInode_) ::unlink(boundPath_.c_str());
    }
  }

  bool IsServer() const { return listenFd_ >= 0; }
  pid_t PeerPid() const { return peerPid_; }

  DWORD Accept() {
    if (listenFd_ < 0) return ERROR_INVALID_HANDLE;
    // A connection whose peer has gone still counts, so the server must call DropConnection before
    // it can accept the next client.
    if (connFd_ >= 0) return ERROR_PIPE_CONNECTED;
    for (;;) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return ErrnoToError(errno);
      }
      pid_t pid = 0;
      // A peer of another user is closed and the wait goes on, so the caller sees only connections
      // of its own user.
      if (!PeerIsSameUser(fd, &pid)) {
        ::close(fd);
        continue;
      }
      // Taken only now, not during the wait in accept4; the new descriptor and the empty buffer
      // become visible to readers together.
      std::lock_guard<std::mutex> readLock(readMutex_);
      connFd_ = fd;
      peerPid_ = pid;
      broken_ = false;
      buffer_.clear();
      consumed_ = 0;
      return ERROR_SUCCESS;
    }
  }

  void DropConnection() {
    // Both locks are held so that the descriptor is not closed under a Read or Write in progress,
    // which this call therefore waits for. No other method takes both, so their order cannot
    // clash.
    std::lock_guard<std::mutex> readLock(readMutex_);
    std::lock_guard<std::mutex> writeLock(writeMutex_);
    if (connFd_ >= 0) ::close(connFd_);
    connFd_ = -1;
    buffer_.clear();
    consumed_ = 0;
    // A message left half read belongs to the old connection; a remaining offset would cut into
    // the first message of the next one.
    partRead_ = 0;
  }

  DWORD Peek(DWORD* available) {
    std::lock_guard<std::mutex> lock(readMutex_);
    if (connFd_ < 0) return ERROR_PIPE_NOT_CONNECTED;
    Fill(false);
    auto start = std::chrono::steady_clock::now();
    while (!HasWholeMessage() && Pending() > 0 && !broken_) {
      int left =
          kPeekPatienceMs -
          static_cast<int>(
              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
      if (left <= 0) break;
      pollfd wait = {connFd_, POLLIN, 0};
      if (::poll(&wait, 1, left) <= 0) break;
      Fill(false);
    }
    if (HasWholeMessage()) {
      *available = MessageSize() - partRead_;
      return ERROR_SUCCESS;
    }
    if (broken_) return ERROR_BROKEN_PIPE;
    *available = 0;
    return ERROR_SUCCESS;
  }

  DWORD Read(void* out, DWORD length, DWORD* read) {
    std::lock_guard<std::mutex> lock(readMutex_);
    if (connFd_ < 0) return ERROR_PIPE_NOT_CONNECTED;
    while (!HasWholeMessage()) {
      if (broken_) return ERROR_BROKEN_PIPE;
      Fill(true);
    }
    DWORD size = MessageSize();
    DWORD left = size - partRead_;
    DWORD take = left < length ? left : length;
    if (take > 0) std::memcpy(out, buffer_.data() + consumed_ + kFrameSize + partRead_, take);
    *read = take;
    if (take < left) {
      partRead_ += take;
      return ERROR_MORE_DATA;
    }
    consumed_ += kFrameSize + size;
    partRead_ = 0;
    if (consumed_ == buffer_.size()) {
      VqSecureWipeAll(&buffer_);
      buffer_.clear();
      consumed_ = 0;
    }
    return ERROR_SUCCESS;
  }

  DWORD Write(const void* data, DWORD length) {
    // Held across both sends, so the frame and data of two writers cannot mix.
    std::lock_guard<std::mutex> lock(writeMutex_);
    if (connFd_ < 0) return ERROR_PIPE_NOT_CONNECTED;
    // Lowest byte first, whatever the machine's byte order: a length of 300 becomes 44, 1, 0, 0.
    // MessageSize must read it the same way.
    unsigned char frame[kFrameSize] = {static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
                                       static_cast<unsigned char>(length >> 16),
                                       static_cast<unsigned char>(length >> 24)};
    DWORD error = SendAll(frame, kFrameSize);
    if (error == ERROR_SUCCESS && length > 0) error = SendAll(data, length);
    return error;
  }

 private:
  DWORD SendAll(const void* data, size_t length) {
    const char* at = static_cast<const char*>(data);
    while (length > 0) {
      // send may take only part of the data, so the loop goes on from there. MSG_NOSIGNAL turns a
      // closed peer into EPIPE instead of a signal that could end the process.
      ssize_t sent = ::send(connFd_, at, length, MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        return ErrnoToError(errno);
      }
      at += sent;
      length -= static_cast<size_t>(sent);
    }
    return ERROR_SUCCESS;
  }

  // Reads what the socket holds (blocking: at least one byte or the end).
  void Fill(bool block) {
    if (consumed_ > 0 && consumed_ == buffer_.size()) {
      VqSecureWipeAll(&buffer_);
      buffer_.clear();
      consumed_ = 0;
    }
    char chunk[65536];
    for (;;) {
      ssize_t got = ::recv(connFd_, chunk, sizeof(chunk), block ? 0 : MSG_DONTWAIT);
      if (got > 0) {
        // Messages may carry a password: no copy is left behind when the
        // buffer grows, nor in the chunk.
        const size_t had = buffer_.size();
        VqSecureResize(&buffer_, had + static_cast<size_t>(got));
        std::memcpy(buffer_.data() + had, chunk, static_cast<size_t>(got));
        VqSecureWipe(chunk, static_cast<size_t>(got));
        block = false;
        if (HasWholeMessage() && !MoreQueued()) return;
        continue;
      }
      if (got == 0) {
        broken_ = true;
        return;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) broken_ = true;
      return;
    }
  }
  bool MoreQueued() {
    pollfd wait = {connFd_, POLLIN, 0};
    return ::poll(&wait, 1, 0) > 0 && (wait.revents & POLLIN) != 0;
  }
  size_t Pending() const { return buffer_.size() - consumed_; }
  DWORD MessageSize() const {
    const unsigned char* at = reinterpret_cast<const unsigned char*>(buffer_.data() + consumed_);
    return static_cast<DWORD>(at[0]) | (static_cast<DWORD>(at[1]) << 8) | (static_cast<DWORD>(at[2]) << 16) |
           (static_cast<DWORD>(at[3]) << 24);
  }
  bool HasWholeMessage() const { return Pending() >= kFrameSize && Pending() - kFrameSize >= MessageSize(); }

  int listenFd_;
  int connFd_;
  std::string boundPath_;
  ino_t boundInode_ = 0;
  pid_t peerPid_ = 0;
  // Guards the receiving state: buffer_, consumed_, partRead_ and broken_.
  std::mutex readMutex_;
  std::mutex writeMutex_;
  std::vector<char> buffer_;
  // Bytes at the front of buffer_ that belong to messages read to their end; the next frame starts
  // here.
  size_t consumed_ = 0;
  // Bytes of the current message's data, without its frame, that earlier reads have handed out.
  DWORD partRead_ = 0;
  bool broken_ = false;
};

// A new socket for the pipe of that name and the path of its file; -1 with
// the last error set when either cannot be had.
int OpenSocket(const std::u16string& name, std::string* path) {
  DWORD error = LocalObjectPath("pipe.", name, path);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) SetLastError(ErrnoToError(errno));
  return fd;
}

// The last error is set on success too. ERROR_MORE_DATA gives FALSE although data was delivered.
BOOL Result(DWORD error) {
  SetLastError(error);
  return error == ERROR_SUCCESS ? TRUE : FALSE;
}

}  // namespace

HANDLE CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                        DWORD inBufferSize, DWORD defaultTimeout, void* security) {
  (void)openMode;
  (void)pipeMode;
  (void)maxInstances;
  (void)outBufferSize;
  (void)inBufferSize;
  (void)defaultTimeout;
  (void)security;
  std::string path;
  int fd = OpenSocket(std::u16string(VqWideView(name)), &path);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  // A later server takes the name over; connections made before stay with
  // the server that accepted them.
  ::unlink(path.c_str());
  sockaddr_un address = AddressOf(path);
  // The mode is narrowed before listen, so no client can connect while the file still has its
  // default mode.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
      ::listen(fd, 8) != 0) {
    // errno is read before close, which could change it.
    DWORD bindError = ErrnoToError(errno);
    ::close(fd);
    SetLastError(bindError);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return VqRegisterHandle(new CPipeObject(fd, -1, path));
}

BOOL ConnectNamedPipe(HANDLE pipe, void* overlapped) {
  (void)overlapped;
  CPipeObject* object = LookupObject<CPipeObject>(pipe);
  if (object == nullptr) return FALSE;
  return Result(object->Accept());
}

BOOL DisconnectNamedPipe(HANDLE pipe) {
  CPipeObject* object = LookupObject<CPipeObject>(pipe);
  if (object == nullptr) return FALSE;
  object->DropConnection();
  return Result(ERROR_SUCCESS);
}

HANDLE CreatePipeFileW(LPCWSTR name, DWORD access, DWORD shareMode, void* security, DWORD disposition,
                       DWORD flagsAndAttributes, HANDLE templateFile) {
  (void)access;
  (void)shareMode;
  (void)security;
  (void)flagsAndAttributes;
  (void)templateFile;
  std::u16string text(VqWideView(name));
  std::u16string lower;
  for (char16_t c : text) lower += VqWcharToLowerAscii(c);
  // The prefix matches in any ASCII case, but OpenSocket gets the name as the caller wrote it.
  // Creating a pipe this way is not possible, hence OPEN_EXISTING only.
  if (lower.rfind(u"\\\\.\\pipe\\", 0) != 0 || disposition != OPEN_EXISTING) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  std::string path;
  int fd = OpenSocket(text, &path);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  sockaddr_un address = AddressOf(path);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    DWORD connectError = ErrnoToError(errno);
    ::close(fd);
    SetLastError(connectError);
    return INVALID_HANDLE_VALUE;
  }
  // The client checks the server's user just as Accept checks the client's.
  if (!PeerIsSameUser(fd, nullptr)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return VqRegisterHandle(new CPipeObject(-1, fd, std::string()));
}

BOOL SetNamedPipeHandleState(HANDLE pipe, DWORD* mode, DWORD* maxCollectionCount, DWORD* collectDataTimeout) {
  (void)maxCollectionCount;
  (void)collectDataTimeout;
  if (LookupObject<CPipeObject>(pipe) == nullptr) return FALSE;
  // Reading is by message only, so a mode without that flag is refused; nothing is stored, and a
  // null mode changes nothing.
  if (mode != nullptr && (*mode & PIPE_READMODE_MESSAGE) == 0) return Result(ERROR_INVALID_PARAMETER);
  return Result(ERROR_SUCCESS);
}

BOOL PeekNamedPipe(HANDLE pipe, void* buffer, DWORD bufferSize, DWORD* bytesRead, DWORD* totalAvailable,
                   DWORD* bytesLeftThisMessage) {
  (void)buffer;
  (void)bufferSize;
  CPipeObject* object = LookupObject<CPipeObject>(pipe);
  if (object == nullptr) return FALSE;
  DWORD available = 0;
  DWORD error = object->Peek(&available);
  // No data is copied out, so the count of bytes read is 0.
  if (bytesRead) *bytesRead = 0;
  if (error == ERROR_SUCCESS) {
    // Both figures are what is left of the first message, even when more messages are queued
    // behind it.
    if (totalAvailable) *totalAvailable = available;
    if (bytesLeftThisMessage) *bytesLeftThisMessage = available;
  }
  return Result(error);
}

BOOL ReadPipe(HANDLE pipe, void* buffer, DWORD length, DWORD* read) {
  DWORD got = 0;
  CPipeObject* object = LookupObject<CPipeObject>(pipe);
  if (read) *read = 0;
  if (object == nullptr) return FALSE;
  if (buffer == nullptr && length > 0) return Result(ERROR_INVALID_PARAMETER);
  DWORD error = object->Read(buffer, length, &got);
  // Set on ERROR_MORE_DATA as well, so the caller knows how much of the buffer was filled.
  if (read) *read = got;
  return Result(error);
}

BOOL WritePipe(HANDLE pipe, const void* data, DWORD length, DWORD* written) {
  CPipeObject* object = LookupObject<CPipeObject>(pipe);
  if (written) *written = 0;
  if (object == nullptr) return FALSE;
  // A length of 0 is allowed and sends a message made of its frame alone.
  if (data == nullptr && length > 0) return Result(ERROR_INVALID_PARAMETER);
  DWORD error = object->Write(data, length);
  if (error == ERROR_SUCCESS && written) *written = length;
  return Result(error);
}

BOOL GetNamedPipeServerProcessId(HANDLE pipe, ULONG* processId) {
  CPipeObject* object = LookupObject<CPipeObject>(pipe);
  if (object == nullptr || processId == nullptr) return FALSE;
  // On a server handle the peer is the client, so only a client handle can answer; the next
  // function is the reverse.
  if (object->IsServer()) return Result(ERROR_INVALID_PARAMETER);
  *processId = static_cast<ULONG>(object->PeerPid());
  return Result(ERROR_SUCCESS);
}

BOOL GetNamedPipeClientProcessId(HANDLE pipe, ULONG* processId) {
  CPipeObject* object = LookupObject<CPipeObject>(pipe);
  if (object == nullptr || processId == nullptr) return FALSE;
  if (!object->IsServer()) return Result(ERROR_INVALID_PARAMETER);
  *processId = static_cast<ULONG>(object->PeerPid());
  return Result(ERROR_SUCCESS);
}

}  // namespace vqpipe
