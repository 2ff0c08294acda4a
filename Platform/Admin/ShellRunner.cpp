#include "Platform/Admin/ShellRunner.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "Platform/Admin/LabShell.h"
#include "Platform/Admin/PowerShellRunnerApi.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Com/ComRuntime.h"
#include "Platform/Lab/CurrentLab.h"
#include "Platform/Win32/WideText.h"

namespace vq::admin {

namespace {

// One injected failure. A positive count drops with each command it fails, a negative one never
// runs out, and an entry at 0 stays in the list without effect.
struct Fault {
  std::u16string part;
  int times;
};

struct RunnerSettings {
  std::mutex lock;
  std::vector<std::u16string> transcript;
  std::vector<Fault> failures;
  std::vector<std::u16string> omitEnd;
  bool reverseKeys = false;
  bool padColons = false;
  int pageSize = 50;
  // In this field and the next two, -1 means no override. For available and ready, 1 means true
  // and any other value from 0 up means false.
  int failPageAfter = -1;
  int available = -1;
  int ready = -1;
  HRESULT lastResult = 0;
};

// Built on first use, so control calls work before any runner has been created.
RunnerSettings& Settings() {
  static RunnerSettings settings;
  return settings;
}

std::u16string Lower(std::u16string text) {
  for (char16_t& c : text) c = VqWcharToLowerAscii(c);
  return text;
}

// An empty part is found in every text, so a fault set with one applies to all commands.
bool Contains(const std::u16string& text, const std::u16string& part) {
  return Lower(text).find(Lower(part)) != std::u16string::npos;
}

// Notes the command and tells whether it must fail or lose its record ends.
void Note(const std::u16string& command, bool* fail, bool* omitEnd) {
  RunnerSettings& s = Settings();
  std::lock_guard<std::mutex> guard(s.lock);
  // Recorded before faults and readiness are looked at, so failed commands and those sent to a
  // runner that is not ready are in the transcript too.
  s.transcript.push_back(command);
  *fail = false;
  // The first matching entry with uses left takes the failure, and the loop stops so that one
  // command spends one count. With "Get" once and then "Get-Mailbox" twice, three Get-Mailbox
  // commands fail: the first spends the former entry, the next two the latter.
  for (Fault& fault : s.failures) {
    if (fault.times != 0 && Contains(command, fault.part)) {
      if (fault.times > 0) --fault.times;
      *fail = true;
      break;
    }
  }
  *omitEnd = std::any_of(s.omitEnd.begin(), s.omitEnd.end(),
                         [&command](const std::u16string& part) { return Contains(command, part); });
}

std::u16string FormatRecord(const ShellRecord& record, bool omitEnd) {
  RunnerSettings& s = Settings();
  bool reverse, pad;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    reverse = s.reverseKeys;
    pad = s.padColons;
  }
  const auto& fields = record.fields;
  size_t size = 0;
  for (const auto& field : fields) size += field.first.size() + field.second.size() + 5;
  std::u16string text;
  text.reserve(size + 5);
  for (size_t i = 0; i < fields.size(); ++i) {
    const auto& field = fields[reverse ? fields.size() - 1 - i : i];
    text += field.first;
    text += pad ? u" : " : u":";
    text += field.second;
    text += u"\r\n";
  }
  if (!omitEnd) text += u"<->\r\n";
  return text;
}

// Runs one command through the lab's shell.
bool RunOnLab(const std::u16string& command, std::vector<ShellRecord>* records) {
  // This shared pointer keeps the lab alive while LabShell works on the raw one.
  std::shared_ptr<lab::Lab> lab = lab::CurrentLab::Get();
  if (!lab) return false;
  LabShell shell(lab.get());
  std::u16string error;
  return shell.Run(command, records, &error);
}

template <class Interface>
using DispatchObject = com::ComDispatchObject<Interface>;

// Owns the records of one command and formats them on demand. Key order, padding and page size are
// read anew for each page, while omitEnd stays as it was when the command ran.
class Pager : public DispatchObject<IPowerShellOutputPager> {
 public:
  Pager(std::vector<ShellRecord> records, bool omitEnd) : records_(std::move(records)), omitEnd_(omitEnd) {}

  // The end of the records is S_OK with ok false and a null page, not an error. The old text in
  // *page is freed first, so the caller must pass null or a BSTR it owns, never an unset variable.
  HRESULT NextPage(BSTR* page, VARIANT_BOOL* ok) override {
    if (!page || !ok) return E_POINTER;
    SysFreeString(*page);
    *page = nullptr;
    *ok = VARIANT_FALSE;
    RunnerSettings& s = Settings();
    size_t size;
    int failAfter;
    {
      std::lock_guard<std::mutex> guard(s.lock);
      size = static_cast<size_t>(std::max(1, s.pageSize));
      failAfter = s.failPageAfter;
    }
    // Tested before the end of the records: with a limit of 2, the third call fails even when two
    // pages held everything.
    if (failAfter >= 0 && pagesHanded_ >= failAfter) return E_FAIL;
    if (next_ >= records_.size()) return S_OK;
    std::u16string text;
    // 120 records at 50 a page come as 50, 50 and 20.
    for (size_t end = std::min(records_.size(), next_ + size); next_ < end; ++next_) {
      text += FormatRecord(records_[next_], omitEnd_);
    }
    *page = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!*page) return E_OUTOFMEMORY;
    ++pagesHanded_;
    *ok = VARIANT_TRUE;
    return S_OK;
  }

 protected:
  bool AnswersInterface(REFIID iid) const override {
    return IsEqualIID(iid, IID_IPowerShellOutputPager) || IsEqualIID(iid, IID_IDispatch);
  }

 private:
  std::vector<ShellRecord> records_;
  bool omitEnd_;
  size_t next_ = 0;
  int pagesHanded_ = 0;
};

// The three values are fixed at creation, so later SetReady calls reach new runners only.
class Runner : public DispatchObject<IPowerShellRunner> {
 public:
  Runner(bool ready, int32_t mode, HRESULT lastResult) : ready_(ready), mode_(mode), lastResult_(lastResult) {}

  HRESULT IsReady(VARIANT_BOOL* ready) override {
    if (!ready) return E_POINTER;
    *ready = ready_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT GetVersionMode(LONG* mode) override {
    if (!mode) return E_POINTER;
    *mode = mode_;
    return S_OK;
  }
  HRESULT GetLastResult(HRESULT* result) override {
    if (!result) return E_POINTER;
    *result = lastResult_;
    return S_OK;
  }
  // A command that fails is still S_OK, with ok false and null output; error codes are kept for
  // null pointers, a runner that is not ready and lack of memory. Unlike NextPage, this overwrites
  // *output without freeing it.
  HRESULT ExecuteCommand(BSTR command, BSTR* output, VARIANT_BOOL* ok) override {
    if (!output || !ok) return E_POINTER;
    *output = nullptr;
    *ok = VARIANT_FALSE;
    std::u16string text = com::BstrText(command);
    bool fail, omitEnd;
    Note(text, &fail, &omitEnd);
    if (!ready_) return E_UNEXPECTED;
    std::vector<ShellRecord> records;
    // An injected failure stops here, before the lab's shell sees the command.
    if (fail || !RunOnLab(text, &records)) return S_OK;
    std::u16string reply;
    for (const ShellRecord& record : records) reply += FormatRecord(record, omitEnd);
    *output = SysAllocStringLen(reply.data(), static_cast<UINT>(reply.size()));
    // Null can only mean a failed allocation, as an answer without records is an empty but
    // non-null BSTR.
    if (!*output) return E_OUTOFMEMORY;
    *ok = VARIANT_TRUE;
    return S_OK;
  }
  // The command runs to its end here; paging only spreads out the formatting. The Pager's first
  // reference passes to the caller, who must release it.
  HRESULT ExecuteCommandPaged(BSTR command, IPowerShellOutputPager** pager, VARIANT_BOOL* ok) override {
    if (!pager || !ok) return E_POINTER;
    *pager = nullptr;
    *ok = VARIANT_FALSE;
    std::u16string text = com::BstrText(command);
    bool fail, omitEnd;
    Note(text, &fail, &omitEnd);
    if (!ready_) return E_UNEXPECTED;
    std::vector<ShellRecord> records;
    if (fail || !RunOnLab(text, &records)) return S_OK;
    *pager = new Pager(std::move(records), omitEnd);
    *ok = VARIANT_TRUE;
    return S_OK;
  }

 protected:
  bool AnswersInterface(REFIID iid) const override {
    return IsEqualIID(iid, IID_IPowerShellRunner) || IsEqualIID(iid, IID_IDispatch);
  }

 private:
  bool ready_;
  int32_t mode_;
  HRESULT lastResult_;
};

HRESULT CreateRunner(IUnknown** object) {
  std::shared_ptr<lab::Lab> lab = lab::CurrentLab::Get();
  if (!lab) return CO_E_SERVER_EXEC_FAILURE;
  const lab::Host& host = lab->localHost();
  const lab::Server& server = lab->localServer();
  RunnerSettings& s = Settings();
  int available, ready;
  HRESULT lastResult;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    available = s.available;
    ready = s.ready;
    lastResult = s.lastResult;
  }
  // An override replaces both lab conditions at once, so 1 gives a runner even on a server without
  // the management shell.
  bool isAvailable = available >= 0 ? available == 1 : (host.runner.available && server.managementShell);
  if (!isAvailable) return REGDB_E_CLASSNOTREG;
  bool isReady = ready >= 0 ? ready == 1 : host.runner.ready;
  // The overriding last result counts only together with a ready override; with ready at -1 the
  // host's own value is used.
  HRESULT last = ready >= 0 ? lastResult : static_cast<HRESULT>(host.runner.lastResult);
  int32_t mode = server.layout == lab::ServerLayout::kDatabases ? 1 : 0;
  *object = static_cast<IPowerShellRunner*>(new Runner(isReady, mode, last));
  return S_OK;
}

}  // namespace

std::vector<std::u16string> ShellRunnerControl::Transcript() {
  RunnerSettings& s = Settings();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.transcript;
}

void ShellRunnerControl::FailCommand(const std::u16string& part, int times) {
  RunnerSettings& s = Settings();
  std::lock_guard<std::mutex> guard(s.lock);
  // Entries add up over calls, and their order decides which one a command spends first.
  s.failures.push_back({part, times});
}

void ShellRunnerControl::OmitRecordEnd(const std::u16string& part) {
  RunnerSettings& s = Settings();
  std::lock_guard<std::mutex> guard(s.lock);
  s.omitEnd.push_back(part);
}

void ShellRunnerControl::ReorderKeys(bool reverse) {
  RunnerSettings& s = Settings();
  std::lock_guard<std::mutex> guard(s.lock);
  s.reverseKeys = reverse;
}

void ShellRunnerControl::PadColons(bool pad) {
  RunnerSettings& s = Settings();
  std::lock_guard<std::mutex> guard(s.lock);
  s.padColons = pad;
}

void ShellRunnerControl::SetPageSize(int records) {
  RunnerSettings& s = Settings();
  std::lock_guard<std::mutex> guard(s.lock);
  s.pageSize = std::max(1, records);
}

void ShellRunnerControl::FailPageAfter(int pages) {
  RunnerSettings& s = Settings();
  std::lock_guard<std::mutex> guard(s.lock);
  s.failPageAfter = pages;
}

void ShellRunnerControl::SetAvailable(int available) {
  RunnerSettings& s = Settings();
  std::lock_guard<std::mutex> guard(s.lock);
  s.available = available;
}

void ShellRunnerControl::SetReady(int ready, HRESULT lastResult) {
  RunnerSettings& s = Settings();
  std::lock_guard<std::mutex> guard(s.lock);
  // Both values change under one lock, so CreateRunner cannot pair a new ready with an old result.
  s.ready = ready;
  s.lastResult = lastResult;
}

// The values here must stay equal to the initial ones in RunnerSettings. Existing runners keep the
// state they were created with.
void ShellRunnerControl::Reset() {
  RunnerSettings& s = Settings();
  std::lock_guard<std::mutex> guard(s.lock);
  s.transcript.clear();
  s.failures.clear();
  s.omitEnd.clear();
  s.reverseKeys = false;
  s.padColons = false;
  s.pageSize = 50;
  s.failPageAfter = -1;
  s.available = -1;
  s.ready = -1;
  s.lastResult = 0;
}

void RegisterShellRunner() {
  com::ComRegistry::Register(CLSID_PowerShellRunner, u"Quenfield.PowerShellRunner", CreateRunner);
}

}  // namespace vq::admin
