#include "Platform/Pipe/ProcessApi.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "Platform/Pipe/CompletionPortState.h"
#include "Platform/Pipe/HandleLookup.h"
#include "Platform/Pipe/PipeFolder.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Win32/WideText.h"

namespace vqpipe {
namespace {

// Exit states of the children this layer started, collected once.
class ChildTable {
 public:
  static ChildTable& Get() {
    static ChildTable table;
    return table;
  }
  // STILL_ACTIVE while the child runs; with block set, waits for it to end.
  DWORD Poll(pid_t pid, bool block) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = ended_.find(pid);
    if (found != ended_.end()) return found->second;
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return STILL_ACTIVE;
    DWORD code = 0;
    if (got < 0)
      code = 0;
    else if (WIFEXITED(status))
      code = static_cast<DWORD>(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
      code = 128u + static_cast<DWORD>(WTERMSIG(status));
    ended_[pid] = code;
    return code;
  }
  // Whether the child's end was collected; until then its id (and the
  // group it leads) cannot be taken by another process.
  bool IsCollected(pid_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_.count(pid) != 0;
  }

 private:
  std::mutex mutex_;
  std::map<pid_t, DWORD> ended_;
};

class CProcessObject : public CVqWaitable {
 public:
  explicit CProcessObject(pid_t pid) : pid_(pid) {}
  pid_t pid() const { return pid_; }
  DWORD WaitFor(DWORD timeoutMs) override {
    // Time is counted in sleeps of 5 ms, not read from a clock. A timeout of 12 polls at 0, 5, 10
    // and 15 and then gives up; a timeout of 0 polls once without sleeping.
    for (DWORD waited = 0;; waited += 5) {
      if (ChildTable::Get().Poll(pid_, false) != STILL_ACTIVE) return WAIT_OBJECT_0;
      if (timeoutMs != INFINITE && waited >= timeoutMs) return WAIT_TIMEOUT;
      ::usleep(5000);
    }
  }

 private:
  pid_t pid_;
};

// The thread handle of a new process: resuming it lets a suspended process go.
class CProcessThreadObject : public CVqKernelObject {
 public:
  explicit CProcessThreadObject(pid_t pid) : pid_(pid) {}
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// Tracks the members of a job: group_ is the group that newcomers try to join, groups_ holds the
// groups led since the last Terminate, and processes_ the pids assigned since then. The job's lock
// is taken before ChildTable's, and ChildTable never calls back into a job, so the two cannot
// deadlock.
class CJobObject : public CVqKernelObject {
 public:
  bool Assign(pid_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (processes_.count(pid)) return true;
    bool joined = false;
    if (group_ > 0 && ::setpgid(pid, group_) == 0) joined = true;
    if (!joined) {
      // Reached for the first member, or when joining group_ failed. Assigning 500 makes group
      // 500; assigning 501 then joins it and groups_ stays {500}. Should group 500 be gone by
      // then, 501 leads its own group and groups_ becomes {500, 501}.
      if (::setpgid(pid, pid) != 0) return false;
      group_ = pid;
      groups_.insert(pid);
    }
    processes_.insert(pid);
    return true;
  }
  // The shared pointer keeps the queue alive for as long as the job refers to it, whatever becomes
  // of the port's handle.
  void Associate(std::shared_ptr<PortQueue> port, ULONG_PTR key) {
    std::lock_guard<std::mutex> lock(mutex_);
    port_ = std::move(port);
    key_ = key;
  }
  // Works in two stages: under the lock it signals the groups and empties the job, then without
  // the lock it waits for each member and posts its packet. The job can take new processes
  // afterwards.
  void Terminate() {
    std::set<pid_t> processes;
    std::shared_ptr<PortQueue> port;
    ULONG_PTR key;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (pid_t group : groups_) {
        // A negative pid addresses the whole group, so descendants of a member that stayed in the
        // group are killed too, though they were never assigned.
        if (!ChildTable::Get().IsCollected(group)) ::kill(-group, SIGKILL);
      }
      // Taking the set out under the lock means a second Terminate finds no members and posts no
      // packet twice.
      processes.swap(processes_);
      groups_.clear();
      group_ = 0;
      port = port_;
      key = key_;
    }
    for (pid_t pid : processes) {
      // Needed besides the group signal: a group whose leader was already collected is skipped
      // above, and its remaining members are reached here one by one.
      if (!ChildTable::Get().IsCollected(pid)) ::kill(pid, SIGKILL);
      ChildTable::Get().Poll(pid, true);
      // Sent for members that had ended by themselves as well, so the port gets one packet per
      // assigned process.
      if (port) port->Post(PortPacket{JOB_OBJECT_MSG_EXIT_PROCESS, key, nullptr});
    }
  }
  bool Holds(pid_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    return processes_.count(pid) != 0;
  }
  // Polling also collects members that have ended, but they stay in processes_, so Terminate still
  // posts for them.
  std::vector<DWORD> Running() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<DWORD> ids;
    for (pid_t pid : processes_) {
      if (ChildTable::Get().Poll(pid, false) == STILL_ACTIVE) ids.push_back(static_cast<DWORD>(pid));
    }
    return ids;
  }

 private:
  std::mutex mutex_;
  std::set<pid_t> processes_;
  std::set<pid_t> groups_;
  pid_t group_ = 0;
  std::shared_ptr<PortQueue> port_;
  ULONG_PTR key_ = 0;
};

// Returns the local path of an executable file, or an empty string with *error set.
std::string ProgramPath(LPCWSTR application, DWORD* error) {
  VqMappedPath mapped;
  *error = VqMapWindowsPath(application, &mapped);
  if (*error != ERROR_SUCCESS) return std::string();
  std::string path = mapped.local;
  struct stat info;
  // The name is tried as given first, so a file that really ends in ".exe" wins. Otherwise
  // "/opt/tool.EXE" is cut to "/opt/tool", the suffix being compared without regard to case.
  if (::stat(path.c_str(), &info) != 0 && path.size() > 4) {
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (tail == ".exe") path.resize(path.size() - 4);
  }
  if (::stat(path.c_str(), &info) != 0) {
    *error = ERROR_FILE_NOT_FOUND;
    return std::string();
  }
  if (!S_ISREG(info.st_mode) || ::access(path.c_str(), X_OK) != 0) {
    *error = ERROR_BAD_EXE_FORMAT;
    return std::string();
  }
  return path;
}

}  // namespace

BOOL CreateProcessW(LPCWSTR application, LPWSTR commandLine, void* processSecurity, void* threadSecurity,
                    BOOL inheritHandles, DWORD flags, void* environment, LPCWSTR folder, STARTUPINFOW* startup,
                    PROCESS_INFORMATION* info) {
  (void)processSecurity;
  (void)threadSecurity;
  (void)inheritHandles;
  (void)startup;
  if (application == nullptr || info == nullptr || environment != nullptr || folder != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD error = ERROR_SUCCESS;
  std::string path = ProgramPath(application, &error);
  if (path.empty()) {
    SetLastError(error);
    return FALSE;
  }
  std::vector<std::string> words{path};
  std::string line = commandLine ? VqWideToUtf8(VqWideView(commandLine)) : std::string();
  std::string::size_type at = 0;
  while (at < line.size()) {
    std::string::size_type end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  // The child shares this process's folder of local pipes and events.
  std::string pipeFolder;
  error = PipeFolder(&pipeFolder);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::strncmp(*variable, "VQ_PIPE_DIR=", 12) != 0) variables.push_back(*variable);
  }
  variables.push_back("VQ_PIPE_DIR=" + pipeFolder);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(&variable[0]);
  envp.push_back(nullptr);
  bool suspended = (flags & CREATE_SUSPENDED) != 0;

  pid_t pid = ::fork();
  if (pid < 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  if (pid == 0) {
    if (suspended) ::raise(SIGSTOP);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (suspended) {
    int status = 0;
    while (::waitpid(pid, &status, WUNTRACED) < 0 && errno == EINTR) {}
  }
  info->hProcess = VqRegisterHandle(new CProcessObject(pid));
  info->hThread = VqRegisterHandle(new CProcessThreadObject(pid));
  info->dwProcessId = static_cast<DWORD>(pid);
  info->dwThreadId = static_cast<DWORD>(pid);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Returns 1, the former suspend count of a thread suspended once, even if the process was already
// running; -1 means a bad handle.
DWORD ResumeThread(HANDLE thread) {
  CProcessThreadObject* object = LookupObject<CProcessThreadObject>(thread);
  if (object == nullptr) return static_cast<DWORD>(-1);
  if (!ChildTable::Get().IsCollected(object->pid())) ::kill(object->pid(), SIGCONT);
  return 1;
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
  CProcessObject* object = VqLookupHandleAs<CProcessObject>(process);
  if (object == nullptr || exitCode == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exitCode = ChildTable::Get().Poll(object->pid(), false);
  return TRUE;
}

// Returns only when the child has ended and been collected. The code passed in is not used: a
// process killed here reports 137, one that had ended before keeps its own code.
BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  (void)exitCode;
  CProcessObject* object = LookupObject<CProcessObject>(process);
  if (object == nullptr) return FALSE;
  if (!ChildTable::Get().IsCollected(object->pid())) ::kill(object->pid(), SIGKILL);
  ChildTable::Get().Poll(object->pid(), true);
  return TRUE;
}

HANDLE CreateJobObjectW(void* security, LPCWSTR name) {
  (void)security;
  (void)name;
  SetLastError(ERROR_SUCCESS);
  return VqRegisterHandle(new CJobObject());
}

BOOL SetInformationJobObject(HANDLE job, int infoClass, void* info, DWORD size) {
  CJobObject* object = VqLookupHandleAs<CJobObject>(job);
  if (object == nullptr) return FALSE;
  if (infoClass == JobObjectEndOfJobTimeInformation && info && size >= sizeof(JOBOBJECT_END_OF_JOB_TIME_INFORMATION)) {
    return TRUE;
  }
  if (infoClass == JobObjectAssociateCompletionPortInformation && info &&
      size >= sizeof(JOBOBJECT_ASSOCIATE_COMPLETION_PORT)) {
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT* port = static_cast<JOBOBJECT_ASSOCIATE_COMPLETION_PORT*>(info);
    std::shared_ptr<PortQueue> queue = PortQueueOf(port->CompletionPort);
    if (!queue) return FALSE;
    // The key is stored as a number and returned unchanged in each packet; it is not dereferenced
    // here.
    object->Associate(queue, reinterpret_cast<ULONG_PTR>(port->CompletionKey));
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

BOOL AssignProcessToJobObject(HANDLE job, HANDLE process) {
  CJobObject* object = VqLookupHandleAs<CJobObject>(job);
  CProcessObject* child = VqLookupHandleAs<CProcessObject>(process);
  if (object == nullptr || child == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Fails when the process can neither join the job's group nor lead one, for instance when its
  // program has already started.
  if (!object->Assign(child->pid())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

BOOL TerminateJobObject(HANDLE job, UINT exitCode) {
  (void)exitCode;
  CJobObject* object = VqLookupHandleAs<CJobObject>(job);
  if (object == nullptr) return FALSE;
  object->Terminate();
  return TRUE;
}

// Looks only at the recorded pids, without asking whether the process still runs.
BOOL IsProcessIdInJob(HANDLE job, DWORD processId, BOOL* result) {
  CJobObject* object = VqLookupHandleAs<CJobObject>(job);
  if (object == nullptr || result == nullptr) return FALSE;
  *result = object->Holds(static_cast<pid_t>(processId)) ? TRUE : FALSE;
  return TRUE;
}

BOOL QueryJobProcessIds(HANDLE job, std::vector<DWORD>* ids) {
  CJobObject* object = VqLookupHandleAs<CJobObject>(job);
  if (object == nullptr || ids == nullptr) return FALSE;
  *ids = object->Running();
  return TRUE;
}

}  // namespace vqpipe
