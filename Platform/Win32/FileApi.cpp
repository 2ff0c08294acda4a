#include "Platform/Win32/FileApi.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <unordered_set>

#include "Platform/Win32/FileFaults.h"
#include "Platform/Win32/KernelObject.h"
#include "Platform/Win32/NetShare.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Win32/PrivateFile.h"

namespace {

// --- handle registry -------------------------------------------------------

std::mutex& RegistryMutex() {
  // Built on first use, so handles can be registered even while other static objects are still
  // being constructed.
  static std::mutex m;
  return m;
}

std::unordered_set<const void*>& Registry() {
  static std::unordered_set<const void*> handles;
  return handles;
}

// --- injected faults -------------------------------------------------------

struct Faults {
  // Guards the fields below; TakeFault relies on its caller to hold it.
  std::mutex lock;
  // Kept apart from the budget because a budget of 0 is a real state: armed, with no byte left to
  // write.
  bool diskFullArmed = false;
  uint64_t diskFullBudget = 0;
  std::string diskFullPath;
  uint32_t readFailures = 0;
  DWORD readError = ERROR_READ_FAULT;
  std::string readPath;
  uint32_t closeFailures = 0;
  DWORD closeError = ERROR_WRITE_FAULT;
  std::string closePath;
  uint64_t bytesWritten = 0;
};

Faults& TheFaults() {
  static Faults f;
  return f;
}

bool PathMatches(const std::string& path, const std::string& filter) {
  return filter.empty() || path.find(filter) != std::string::npos;
}

// How many of `length` bytes may still be written to `path`.
DWORD WriteBudget(const std::string& path, DWORD length) {
  Faults& f = TheFaults();
  std::lock_guard<std::mutex> guard(f.lock);
  if (!f.diskFullArmed || !PathMatches(path, f.diskFullPath)) return length;
  // The cast loses nothing, since this value is taken only when it is below length, itself a
  // DWORD. With a budget of 1000 a write of 4096 gets 1000.
  return f.diskFullBudget < length ? static_cast<DWORD>(f.diskFullBudget) : length;
}

// Runs after a write with the bytes that really landed, so a failed write does not use up budget.
// The total grows for any path; the budget shrinks only for matching ones. It stops at 0 because
// two threads may have been granted the same budget before either reported back, and the unsigned
// subtraction would wrap.
void CountWritten(const std::string& path, DWORD bytes) {
  Faults& f = TheFaults();
  std::lock_guard<std::mutex> guard(f.lock);
  f.bytesWritten += bytes;
  if (f.diskFullArmed && PathMatches(path, f.diskFullPath)) {
    f.diskFullBudget = f.diskFullBudget > bytes ? f.diskFullBudget - bytes : 0;
  }
}

// Uses up one injected failure. The count refers into Faults, so the caller must hold its lock; a
// path that does not match leaves the count for a later call.
bool TakeFault(uint32_t& count, const std::string& filter, const std::string& path) {
  if (count == 0 || !PathMatches(path, filter)) return false;
  --count;
  return true;
}

// Translates errno for SetLastError. ENOENT gives the missing-file error here; callers that must
// tell a missing folder from a missing file ask ParentExists. Unlisted values become
// ERROR_WRITE_FAULT, which is why ReadFile handles EIO itself.
DWORD ErrnoToWin32(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_WRITE_FAULT;
  }
}

// A file opened through CreateFileW.
class CVqFileObject : public CVqKernelObject {
 public:
  // Takes over the descriptor: it is closed by CloseObject, or by the destructor if CloseObject
  // never got that far.
  CVqFileObject(int fd, std::string path, bool unbuffered, bool canRead, bool canWrite)
      : fd_(fd), path_(std::move(path)), unbuffered_(unbuffered), canRead_(canRead), canWrite_(canWrite) {}
  ~CVqFileObject() override {
    if (fd_ >= 0) ::close(fd_);
  }

  BOOL CloseObject() override {
    {
      // The injected failure comes before the descriptor is touched, so the handle stays fully
      // usable and a later CloseHandle can succeed.
      Faults& f = TheFaults();
      std::lock_guard<std::mutex> guard(f.lock);
      if (TakeFault(f.closeFailures, f.closePath, path_)) {
        SetLastError(f.closeError);
        return FALSE;
      }
    }
    // The member is cleared before closing, so the destructor cannot close the same number again
    // after the system has given it to another file. EINTR counts as success because Linux has
    // already released the descriptor by then.
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
      SetLastError(ErrnoToWin32(errno));
      return FALSE;
    }
    return TRUE;
  }

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  bool unbuffered() const { return unbuffered_; }
  bool canRead() const { return canRead_; }
  bool canWrite() const { return canWrite_; }

  // Unbuffered handles work on whole sectors only.
  bool Aligned(uint64_t length) const {
    if (!unbuffered_) return true;
    // Both the current position and the length must be multiples of the sector size: at position
    // 1024 a length of 512 passes and 100 fails. A descriptor that cannot seek returns -1 and is
    // refused.
    off_t pos = ::lseek(fd_, 0, SEEK_CUR);
    return pos >= 0 && (static_cast<uint64_t>(pos) % VQ_SECTOR_SIZE) == 0 && (length % VQ_SECTOR_SIZE) == 0;
  }

 private:
  int fd_;
  std::string path_;
  bool unbuffered_;
  bool canRead_;
  bool canWrite_;
};

// Common entry of the handle calls. The error is set again here because a registered object of
// another type, such as a token, makes the typed lookup return null without setting one. A
// negative descriptor means that closing has already been tried.
CVqFileObject* FileOf(HANDLE file) {
  CVqFileObject* object = VqLookupHandleAs<CVqFileObject>(file);
  if (object == nullptr || object->fd() < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

// Tells a missing folder from a missing file after ENOENT. For "/a/b.txt" it tests "/a"; a name
// without a slash, or directly below "/", counts as having a parent.
bool ParentExists(const std::string& path) {
  std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return true;
  struct stat st;
  return ::stat(path.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Maps a path and checks that a share behind it may be reached now.
bool MapForAccess(LPCWSTR path, VqMappedPath* mapped) {
  DWORD err = VqMapWindowsPath(path, mapped);
  if (err != ERROR_SUCCESS) {
    SetLastError(err);
    return false;
  }
  // The share is checked each time a path is used, not once per share, so a cancelled connection
  // stops later opens. Handles that are already open do not come through here and keep working.
  if (!mapped->shareRoot.empty() && !VqShareAccessAllowed(mapped->shareRoot)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

}  // namespace

// The registry takes over the object, which CloseHandle later deletes. The address is stored as
// that of the CVqKernelObject base, because VqLookupHandle casts the handle back to exactly that
// type.
HANDLE VqRegisterHandle(CVqKernelObject* object) {
  if (object == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(RegistryMutex());
  Registry().insert(object);
  return static_cast<HANDLE>(object);
}

CVqKernelObject* VqLookupHandle(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(RegistryMutex());
  // Only the address is compared, so an unknown handle is never dereferenced. The lock ends with
  // this call; the caller must see to it that no other thread closes the handle while the object
  // is in use.
  if (Registry().count(handle) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return static_cast<CVqKernelObject*>(handle);
}

BOOL CloseHandle(HANDLE handle) {
  CVqKernelObject* object = VqLookupHandle(handle);
  if (object == nullptr) return FALSE;
  // Closing comes first because a failure must leave the handle registered for another try. The
  // entry is then erased before the delete, so no lookup can return an object that is already
  // gone.
  if (!object->CloseObject()) return FALSE;
  {
    std::lock_guard<std::mutex> guard(RegistryMutex());
    Registry().erase(handle);
  }
  delete object;
  return TRUE;
}

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, void* security, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE templateFile) {
  (void)shareMode;
  (void)security;
  (void)templateFile;
  VqMappedPath mapped;
  if (!MapForAccess(path, &mapped)) return INVALID_HANDLE_VALUE;

  bool canRead = (access & GENERIC_READ) != 0;
  bool canWrite = (access & GENERIC_WRITE) != 0;
  int flags = O_CLOEXEC;
  if (canRead && canWrite) {
    flags |= O_RDWR;
  } else if (canWrite) {
    flags |= O_WRONLY;
  } else {
    flags |= O_RDONLY;
  }
  switch (disposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
      if (!canWrite) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      flags |= O_TRUNC;
      break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }

  struct stat before;
  bool existed = ::stat(mapped.local.c_str(), &before) == 0;
  if (existed && S_ISDIR(before.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  int fd = ::open(mapped.local.c_str(), flags, kVqPrivateFileMode);
  if (fd < 0) {
    int err = errno;
    DWORD code = ErrnoToWin32(err);
    if (err == ENOENT && !ParentExists(mapped.local)) code = ERROR_PATH_NOT_FOUND;
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
  }
  CVqFileObject* object =
      new CVqFileObject(fd, mapped.local, (flagsAndAttributes & FILE_FLAG_NO_BUFFERING) != 0, canRead, canWrite);
  // As the system does: success, but a note that an existing file was opened.
  SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                       : ERROR_SUCCESS);
  return VqRegisterHandle(object);
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD length, DWORD* read, void* overlapped) {
  (void)overlapped;
  // Cleared before the checks, so a refused call reports 0 bytes and not a stale count.
  if (read != nullptr) *read = 0;
  CVqFileObject* object = FileOf(file);
  if (object == nullptr) return FALSE;
  if (buffer == nullptr && length != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!object->canRead()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  {
    Faults& f = TheFaults();
    std::lock_guard<std::mutex> guard(f.lock);
    // Calls refused above for their handle, buffer or access do not use up an injected failure; a
    // misaligned read does, as alignment is tested afterwards.
    if (TakeFault(f.readFailures, f.readPath, object->path())) {
      SetLastError(f.readError);
      return FALSE;
    }
  }
  if (!object->Aligned(length)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD done = 0;
  char* out = static_cast<char*>(buffer);
  // One read may deliver less than asked, so it is repeated from where it stopped. Asking for 1000
  // bytes with 300 left in the file gives 300, then 0, and ends with TRUE and *read at 300.
  while (done < length) {
    ssize_t n = ::read(object->fd(), out + done, length - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes that arrived before the error are still reported, since the file position has moved
      // past them.
      if (read != nullptr) *read = done;
      // EIO is mapped here because ErrnoToWin32 would turn it into a write fault.
      SetLastError(errno == EIO ? ERROR_READ_FAULT : ErrnoToWin32(errno));
      return FALSE;
    }
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  if (read != nullptr) *read = done;
  return TRUE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD length, DWORD* written, void* overlapped) {
  (void)overlapped;
  if (written != nullptr) *written = 0;
  CVqFileObject* object = FileOf(file);
  if (object == nullptr) return FALSE;
  if (buffer == nullptr && length != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!object->canWrite()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!object->Aligned(length)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The simulated disk may grant less than length. On an unbuffered handle with 1000 bytes of
  // budget and a length of 2048, 1000 is cut to 512; the call writes 512 bytes, then fails with
  // ERROR_DISK_FULL. The 488 left over is less than a sector, so the next such write gets nothing.
  DWORD allowed = WriteBudget(object->path(), length);
  // A full disk takes whole sectors only on an unbuffered handle.
  if (object->unbuffered()) allowed -= allowed % VQ_SECTOR_SIZE;
  DWORD done = 0;
  const char* in = static_cast<const char*>(buffer);
  while (done < allowed) {
    ssize_t n = ::write(object->fd(), in + done, allowed - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before CountWritten and the store to *written, which might disturb errno. The part
      // already written still counts against the budget.
      int err = errno;
      CountWritten(object->path(), done);
      if (written != nullptr) *written = done;
      SetLastError(ErrnoToWin32(err));
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  CountWritten(object->path(), done);
  if (written != nullptr) *written = done;
  // Reached with fewer bytes only when the budget cut the request, as a real write error has
  // returned above.
  if (done < length) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  return TRUE;
}

// Works out the absolute target first and moves only once it has passed the checks, so a refused
// call leaves the position as it was.
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method) {
  CVqFileObject* object = FileOf(file);
  if (object == nullptr) return FALSE;
  int whence;
  switch (method) {
    case FILE_BEGIN: whence = SEEK_SET; break;
    case FILE_CURRENT: whence = SEEK_CUR; break;
    case FILE_END: whence = SEEK_END; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
  off_t base = 0;
  if (whence == SEEK_CUR) base = ::lseek(object->fd(), 0, SEEK_CUR);
  if (whence == SEEK_END) {
    // The size comes from fstat because seeking to the end would already move the position before
    // the target is checked.
    struct stat st;
    if (::fstat(object->fd(), &st) != 0) {
      SetLastError(ErrnoToWin32(errno));
      return FALSE;
    }
    base = st.st_size;
  }
  // From base 100 a distance of -200 is refused, while -100 reaches the start of the file.
  if (base < 0 || (distance.QuadPart < 0 && -distance.QuadPart > base)) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return FALSE;
  }
  off_t target = base + distance.QuadPart;
  // The target counts, not the distance: from position 512 a move by 512 lands on 1024 and is
  // accepted.
  if (object->unbuffered() && (static_cast<uint64_t>(target) % VQ_SECTOR_SIZE) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A target beyond the end is allowed and does not change the size; the file grows only through a
  // later write or SetEndOfFile.
  off_t result = ::lseek(object->fd(), target, SEEK_SET);
  if (result < 0) {
    SetLastError(ErrnoToWin32(errno));
    return FALSE;
  }
  if (newPosition != nullptr) newPosition->QuadPart = result;
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  CVqFileObject* object = FileOf(file);
  if (object == nullptr) return FALSE;
  if (!object->canWrite()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Waits until the data and the metadata needed to read it back, such as a new size, are on the
  // device; timestamps alone may stay behind.
  if (::fdatasync(object->fd()) != 0) {
    SetLastError(ErrnoToWin32(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL SetEndOfFile(HANDLE file) {
  CVqFileObject* object = FileOf(file);
  if (object == nullptr) return FALSE;
  if (!object->canWrite()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The current position becomes the new size, so callers set it with SetFilePointerEx first.
  // Beyond the old end the file is extended with zeros; the position itself does not move.
  off_t pos = ::lseek(object->fd(), 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(object->fd(), pos) != 0) {
    SetLastError(ErrnoToWin32(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  CVqFileObject* object = FileOf(file);
  if (object == nullptr) return FALSE;
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Asks the descriptor, so the position is untouched and neither read nor write access is needed.
  struct stat st;
  if (::fstat(object->fd(), &st) != 0) {
    SetLastError(ErrnoToWin32(errno));
    return FALSE;
  }
  size->QuadPart = st.st_size;
  return TRUE;
}

DWORD GetFileSize(HANDLE file, DWORD* sizeHigh) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return INVALID_FILE_SIZE;
  // The size is split into halves: 0x100000005 gives 1 here and returns 5.
  if (sizeHigh != nullptr) *sizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) >> 32);
  // A valid low half can equal INVALID_FILE_SIZE, so callers need the last error to tell that size
  // from a failure; it must be cleared on success.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size.QuadPart & 0xFFFFFFFFu);
}

BOOL LockFileEx(HANDLE file, DWORD flags, DWORD, DWORD, DWORD, void*) {
  CVqFileObject* object = FileOf(file);
  if (object == nullptr) return FALSE;
  int operation = (flags & LOCKFILE_EXCLUSIVE_LOCK) != 0 ? LOCK_EX : LOCK_SH;
  if ((flags & LOCKFILE_FAIL_IMMEDIATELY) != 0) operation |= LOCK_NB;
  int rc;
  do {
    rc = ::flock(object->fd(), operation);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    SetLastError(errno == EWOULDBLOCK ? ERROR_LOCK_VIOLATION : ErrnoToWin32(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL UnlockFileEx(HANDLE file, DWORD, DWORD, DWORD, void*) {
  CVqFileObject* object = FileOf(file);
  if (object == nullptr) return FALSE;
  if (::flock(object->fd(), LOCK_UN) != 0) {
    SetLastError(ErrnoToWin32(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) {
  VqMappedPath mapped;
  if (!MapForAccess(path, &mapped)) return FALSE;
  struct stat st;
  // stat follows links, so a link that leads to a directory is refused too.
  if (::stat(mapped.local.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Only the name goes away; handles already open on the file keep reading and writing its data.
  if (::unlink(mapped.local.c_str()) != 0) {
    int err = errno;
    SetLastError(err == ENOENT && !ParentExists(mapped.local) ? ERROR_PATH_NOT_FOUND : ErrnoToWin32(err));
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR path) {
  VqMappedPath mapped;
  if (!MapForAccess(path, &mapped)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (::stat(mapped.local.c_str(), &st) != 0) {
    int err = errno;
    SetLastError(err == ENOENT && !ParentExists(mapped.local) ? ERROR_PATH_NOT_FOUND : ErrnoToWin32(err));
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0u;
  // Reads the owner's write bit, not what this process may do. A file of mode 0444 gives READONLY;
  // one of mode 0644 has no bit set and returns NORMAL, which stands only on its own.
  if ((st.st_mode & S_IWUSR) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

BOOL CreateDirectoryW(LPCWSTR path, void* security) {
  (void)security;
  VqMappedPath mapped;
  if (!MapForAccess(path, &mapped)) return FALSE;
  if (::mkdir(mapped.local.c_str(), kVqPrivateFolderMode) != 0) {
    int err = errno;
    SetLastError(err == EEXIST ? ERROR_ALREADY_EXISTS : err == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoToWin32(err));
    return FALSE;
  }
  return TRUE;
}

namespace vqtest {

void InjectDiskFullAfter(uint64_t bytes, const std::string& pathContains) {
  Faults& f = TheFaults();
  std::lock_guard<std::mutex> guard(f.lock);
  // A new call replaces the earlier limit and path; budgets do not add up.
  f.diskFullArmed = true;
  f.diskFullBudget = bytes;
  f.diskFullPath = pathContains;
}

void InjectReadFailure(uint32_t count, DWORD error, const std::string& pathContains) {
  Faults& f = TheFaults();
  std::lock_guard<std::mutex> guard(f.lock);
  f.readFailures = count;
  f.readError = error;
  f.readPath = pathContains;
}

void InjectCloseFailure(uint32_t count, DWORD error, const std::string& pathContains) {
  Faults& f = TheFaults();
  std::lock_guard<std::mutex> guard(f.lock);
  f.closeFailures = count;
  f.closeError = error;
  f.closePath = pathContains;
}

void ClearFileFaults() {
  Faults& f = TheFaults();
  std::lock_guard<std::mutex> guard(f.lock);
  // The error numbers and the read and close filters may stay, because a count of 0 makes them
  // ineffective.
  f.diskFullArmed = false;
  f.diskFullBudget = 0;
  f.diskFullPath.clear();
  f.readFailures = 0;
  f.closeFailures = 0;
  f.bytesWritten = 0;
}

uint64_t BytesWrittenSinceClear() {
  Faults& f = TheFaults();
  std::lock_guard<std::mutex> guard(f.lock);
  return f.bytesWritten;
}

}  // namespace vqtest
