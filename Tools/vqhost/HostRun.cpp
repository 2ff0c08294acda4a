#include "Tools/vqhost/HostRun.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "ExchangeBackup/CommandBlock.h"
#include "ExchangeBackup/IOperate.h"
#include "ExchangeBackup/ImageProc/VolumeHeader.h"
#include "ExchangeBackup/LeBytes.h"
#include "ExchangeBackup/VQObject.h"
#include "Platform/Lab/CurrentLab.h"
#include "Platform/Lab/Lab.h"
#include "Platform/Win32/LibraryLoader.h"
#include "Platform/Win32/WideText.h"
#include "Tools/hostblocks/CommandBlockBuilder.h"
#include "Tools/hostblocks/FilterBlockBuilder.h"
#include "Tools/imagereader/VolumeFolder.h"
#include "Tools/vqhost/HostAnswers.h"
#include "Tools/vqhost/HostConsole.h"
#include "Tools/vqhost/HostImageFolder.h"
#include "Tools/vqhost/HostSummary.h"
#include "Tools/vqhost/HostUserLog.h"
#include "Tools/vqhost/ProgressPoller.h"
#include "Tools/vqhost/SecretInput.h"

namespace {

const uint32_t kBadArgument = 9;

// A 32-bit value has at most eight hex digits, so with 0x and the final null 11 of the 16 bytes
// are used; 581 gives 0x245.
std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%X", v);
  return text;
}

void Fail(const std::string& what) { std::cerr << "vqhost: " << what << std::endl; }

void OnInterrupt(int) {
  // Raises a flag and leaves the Cancel call to the poller's thread, because few functions may be
  // called from a signal handler.
  CProgressPoller::RequestCancel();
  // A second Ctrl-C ends the program the usual way.
  signal(SIGINT, SIG_DFL);
}

bool AskOnTerminal(const std::string& question) {
  // Opens the controlling terminal itself, so the question is seen even when standard output is
  // redirected. No terminal, end of input or an answer not starting with y or Y counts as no.
  FILE* tty = std::fopen("/dev/tty", "r+");
  if (tty == nullptr) return false;
  std::fprintf(tty, "%s [y/N] ", question.c_str());
  std::fflush(tty);
  char line[16] = {};
  bool yes = std::fgets(line, sizeof(line), tty) != nullptr && (line[0] == 'y' || line[0] == 'Y');
  std::fclose(tty);
  return yes;
}

// Reads a secret from its variable or the terminal; false when none can be
// had although it is required.
bool ReadSecret(const std::string& variable, bool ask, bool required, const std::string& prompt, std::string* secret) {
  if (SecretFromEnvironment(variable, secret)) return true;
  if ((ask || required) && SecretFromTerminal(prompt, secret)) return true;
  return !required;
}

// The block as the host hands it, or a damaged one for --malform.
void Malform(const std::string& kind, std::vector<uint8_t>* block, uint32_t* size) {
  if (kind == "short") {
    // Cut to the header and a few body bytes, consistently described.
    block->resize(CommandHeader::kSize + 100);
    *size = static_cast<uint32_t>(block->size());
    vq::StoreU32(block->data(), CommandHeader::kTotalLength, *size);
  } else if (kind == "length") {
    // The stored length claims 4096 bytes more than are handed over: a block of 2000 bytes would
    // say 6096.
    vq::StoreU32(block->data(), CommandHeader::kTotalLength, *size + 4096);
  } else if (kind == "header") {
    vq::StoreU32(block->data(), CommandHeader::kHeaderLength, *size + 1);
  }
}

// Holds the loaded plug-in with its creator and operation object. Open stops at the first step
// that fails and reports it; the destructor then releases only what was obtained, the operation
// object before the creator that made it.
class PluginSession {
 public:
  ~PluginSession() {
    if (operate_ != nullptr) operate_->Release();
    if (creator_ != nullptr) creator_->Release();
  }
  bool Open() {
    module_ = LibraryLoader::Load("libExchangeBackup");
    if (module_ == nullptr) {
      Fail("the plug-in libExchangeBackup.so was not found beside this program (" + LibraryLoader::ModuleFolder() +
           ")");
      return false;
    }
    auto create = reinterpret_cast<VQCreateObjectFn>(LibraryLoader::GetProc(module_, "VQCreateObject"));
    if (create == nullptr) {
      Fail("the plug-in has no VQCreateObject export");
      return false;
    }
    IVqCreator* creator = nullptr;
    vq::ErrorCode rc = create(VQ_OBJECT_VERSION, IOperate::kInterfaceId, &creator);
    if (rc != 0 || creator == nullptr) {
      Fail("the plug-in gave no creator for the operation interface (error " + Hex(rc) + ")");
      return false;
    }
    creator_ = creator;
    auto* typed = dynamic_cast<CVqBaseCreator<IOperate>*>(creator);
    // The export hands back the base interface, so both the cast and the interface id have to
    // match before CreateInstance is called.
    if (typed == nullptr || typed->GetInterfaceId() != IOperate::kInterfaceId) {
      Fail("the plug-in's creator does not serve the operation interface");
      return false;
    }
    operate_ = typed->CreateInstance();
    if (operate_ == nullptr) {
      Fail("the plug-in's creator made no operation object");
      return false;
    }
    return true;
  }
  IOperate* Operate() const { return operate_; }

 private:
  HMODULE module_ = nullptr;
  IVqCreator* creator_ = nullptr;
  IOperate* operate_ = nullptr;
};

// An encryption model as the command line gives it.
std::string ModelText(uint32_t model) {
  switch (model) {
    case 0: return "not encrypted (no --encrypt)";
    case 1: return "AES-128 (--encrypt 1)";
    case 2: return "AES-192 (--encrypt 2)";
    case 3: return "AES-256 (--encrypt 3)";
    default: return "encryption model " + std::to_string(model);
  }
}

// The lab's own message when it cannot be loaded; empty when it loads.
std::string LabProblem() {
  std::unique_ptr<vq::lab::Lab> lab;
  const std::string path = vq::lab::CurrentLab::Path();
  const vq::lab::LabStatus status = vq::lab::Lab::Load(path, &lab);
  if (status.ok()) return std::string();
  return "the lab " + path + " cannot be loaded: " + status.ToString();
}

// The encryption of the task's chain in the image folder, as text; empty
// when the folder holds no chain of the task.
std::string ChainEncryption(const HostOptions& options, const uint8_t id[16]) {
  VolumeFolder chain;
  std::string error;
  const std::string folder = ImageFolderOfPath(options.imagePath);
  if (folder.empty() || !chain.ScanTask(folder, id, &error)) return std::string();
  return ModelText(chain.Last().header[VolumeHeader::kOffCryptModel]);
}

// The sentence for a task's failure: the kind's text, with what the host
// can add to it.
std::string FailureReason(const HostOptions& options, const uint8_t id[16], uint32_t kind) {
  if (kind == 0x401) {
    const std::string lab = LabProblem();
    if (!lab.empty()) return lab;
  }
  if (kind == vq::kErrEncryptionModel) {
    const std::string chain = ChainEncryption(options, id);
    if (!chain.empty()) {
      return "the image is to be " + ModelText(options.encryption) + ", but the task's image chain in " +
             ImageFolderOfPath(options.imagePath) + " is " + chain +
             ": a backup of the task into this folder continues that chain and keeps its encryption (use the "
             "chain's, another folder or another --task-name)";
    }
  }
  std::string text = KindText(kind);
  const bool fileKind = (kind >= vq::kErrFileOpen && kind <= vq::kErrFileSeek) || kind == vq::kErrFileClose;
  if (fileKind && !ImageFolderOfPath(options.imagePath).empty())
    text += " in the image folder " + ImageFolderOfPath(options.imagePath);
  return text;
}

}  // namespace

std::string KindText(uint32_t kind) {
  switch (kind) {
    case 0: return "success";
    case 1: return "not supported by this kind of file";
    case 2: return "a sibling module is missing or too new";
    case 5: return "general failure";
    case 6: return "not supported";
    case 8: return "out of memory";
    case 9: return "bad argument";
    case 0xA: return "a module does not offer the interface asked for";
    case 0xB: return "the destination is full";
    case 0xC: return "compression, encryption or header check failed";
    case 0x0E: return "a record of the image is missing (a volume of the chain is missing or damaged)";
    case 0x16:
      return "an image file's trailer differs from its header (the file is cut short or not the last "
             "of its set)";
    case 0x17: return "the image is in an inconsistent state";
    case 26: return "cancelled";
    case 0x30: return "the image password is missing or wrong";
    case 39: return "nothing changed since the base image; no backup needed";
    case 41: return "refused by the host";
    case 0x105: return "an image file could not be opened or created";
    case 0x106: return "an image file could not be read";
    case 0x107: return "an image file could not be written";
    case 0x108: return "a file operation on the image failed";
    case 0x109: return "a position in an image file could not be reached";
    case 0x245: return "invalid argument (a damaged command or filter block, or an image path too long)";
    case 0x246: return "a worker thread could not be started";
    case 0x26B: return "buffer too small";
    case 0x359: return "the encryption differs from the one of the image chain";
    case 0x401: return "the Exchange server refused the connection";
    case 0x404: return "a message's content could not be opened";
    case 0x421: return "a node record could not be written";
    case 0x422: return "a property set could not be written";
    case 0x440: return "an image file could not be closed";
    case 0x480: return "the server has no storage groups or databases";
    case 0x482: return "the Exchange version could not be settled";
    case 0x624: return "a mailbox could not be opened";
    case 0x625: return "a mailbox of the same display name is already in the image";
    case 0x626:
      return "the selection matches nothing on the server (the user log names the path); no image was "
             "made";
    case 0x627: return "the image folder is in use by another backup of the task; no image was made";
    case 0x628: return "the task completed with failed items";
    default: return "error kind " + Hex(kind);
  }
}

std::string CompletionText(uint32_t code, size_t failedItems, bool newImage) {
  if (code == 0) return "The task completed successfully.";
  if (vq::ErrorKind(code) != vq::kErrCompletedWithFailures) return std::string();
  std::string text = newImage ? "The task completed with failed items: the image is finished and usable, but "
                              : "The task completed with failed items: nothing else changed since the base image, "
                                "so no new image was made, but ";
  if (failedItems == 0) return text + "some items could not be backed up (see the user log).";
  return text + std::to_string(failedItems) + (failedItems == 1 ? " item" : " items") +
         " (named above) could not be backed up.";
}

int ExitStatusFor(uint32_t code) {
  uint32_t kind = vq::ErrorKind(code);
  if (kind == vq::kErrCompletedWithFailures) return kExitCompletedWithFailures;
  if (code != 0 && kind == 0) return 255;
  return kind > 254 ? 255 : static_cast<int>(kind);
}

uint32_t RunHostTask(const HostOptions& options) {
  // The host's own checks and the secrets first, so that a bad option or a
  // missing secret stops before anything is loaded.
  const std::string folderProblem = CheckImageFolder(options.imagePath);
  if (!folderProblem.empty()) {
    Fail(folderProblem);
    return kBadArgument;
  }
  std::string password, adminPassword;
  if (options.encryption != 0 && !ReadSecret(options.passwordEnv, true, true, "Image password: ", &password)) {
    Fail("the image is to be encrypted but there is no password: set " + options.passwordEnv + " or run on a terminal");
    return kBadArgument;
  }
  ReadSecret(options.adminPasswordEnv, options.askAdminPassword, false, "Administrator password: ", &adminPassword);

  CCommandBlockBuilder block;
  uint8_t id[16];
  if (options.taskId.empty())
    TaskIdFromName(options.taskName, id);
  else
    ParseGuid(options.taskId, id);
  block.SetTaskId(id);
  bool fits = block.SetTaskName(VqUtf8ToWide(options.taskName)) &&
              block.SetImagePath(VqUtf8ToWide(options.imagePath)) && block.SetEmail(VqUtf8ToWide(options.email)) &&
              block.SetConnection1(VqUtf8ToWide(options.adminUser));
  std::u16string widePassword = VqUtf8ToWide(password);
  // Kept until the summary has read the image.
  std::u16string imagePassword = widePassword;
  std::u16string wideAdmin = VqUtf8ToWide(adminPassword);
  bool secretsFit = block.SetPassword(widePassword) && block.SetConnection2(wideAdmin);
  EraseSecret(&password);
  EraseSecret(&adminPassword);
  EraseSecret(&widePassword);
  EraseSecret(&wideAdmin);
  if (!fits || !secretsFit) {
    block.ErasePassword();
    EraseSecret(&imagePassword);
    Fail(!fits ? "a text does not fit its field of the command block (task name: 79, image path: 271, "
                 "administrator: 31 characters)"
               : "a password does not fit its field of the command block (image: 63 characters)");
    return kBadArgument;
  }
  block.SetTaskOrigin(options.taskOrigin);
  block.SetBackupType(options.backupType);
  block.SetCompression(options.compression);
  block.SetEncryption(options.encryption);
  block.SetMediaType(options.mediaType);
  block.SetUnattended(options.unattended);
  block.SetCheckImage(options.check);
  block.SetMaxFileSizeMb(options.volumeSizeMb);
  block.SetMaxSpeedKb(options.speedLimitKb);

  CFilterBlockBuilder filterBuilder;
  for (const std::string& path : options.selected) {
    if (!filterBuilder.AddPath(VqUtf8ToWide(path))) {
      block.ErasePassword();
      EraseSecret(&imagePassword);
      Fail("a selected path is too long: " + path);
      return kBadArgument;
    }
  }
  std::vector<uint8_t> filter = filterBuilder.Build();

  // The user log is found (or provided) before the plug-in opens it.
  CHostUserLog userLog;
  userLog.Begin();
  PluginSession session;
  if (!session.Open()) {
    block.ErasePassword();
    EraseSecret(&imagePassword);
    return vq::kErrModuleMissing;
  }
  IOperate* operate = session.Operate();
  std::cout << "Plug-in loaded from " << LibraryLoader::ModuleFolder() << "; operation object ready." << std::endl;

  bool terminal = isatty(STDOUT_FILENO) != 0;
  CHostConsole console(stdout, terminal && !options.quiet);
  bool canAsk = !options.unattended && isatty(STDIN_FILENO) != 0;
  CHostAnswers answers(console, options.unattended,
                       canAsk ? CHostAnswers::Asker(&AskOnTerminal) : CHostAnswers::Asker());

  if (!options.cancelAt.empty()) answers.CancelAt(options.cancelAt, [operate]() { operate->Cancel(0); });
  vq::ErrorCode rc = operate->SetCallBack(&CHostAnswers::Callback, &answers);
  if (rc != 0) console.Line("SetCallBack answered " + Hex(rc) + " (" + KindText(vq::ErrorKind(rc)) + ")");
  rc = operate->AddFilter(filter.data());
  if (rc != 0) console.Line("AddFilter answered " + Hex(rc) + " (" + KindText(vq::ErrorKind(rc)) + ")");

  std::vector<uint8_t> bytes(block.Data(), block.Data() + block.Size());
  block.ErasePassword();
  uint32_t size = static_cast<uint32_t>(bytes.size());
  if (!options.malform.empty()) Malform(options.malform, &bytes, &size);

  CProgressPoller poller(
      console, [operate](uint8_t* record) { return operate->GetProgress(record); },
      [operate]() { return operate->Cancel(0); }, !options.quiet);
  struct sigaction action = {};
  action.sa_handler = &OnInterrupt;
  struct sigaction previous = {};
  sigaction(SIGINT, &action, &previous);
  const TaskVolumes before = ReadTaskVolumes(options.imagePath, id);
  const auto started = std::chrono::steady_clock::now();
  poller.Start(200);
  vq::ErrorCode result = operate->Run(bytes.data(), size);
  poller.Stop();
  const auto ended = std::chrono::steady_clock::now();
  sigaction(SIGINT, &previous, nullptr);
  console.Finish();
  // The passwords in the block go before anything else happens.
  CCommandBlockBuilder::ErasePasswords(bytes.data(), bytes.size());

  if (!options.email.empty()) {
    DWORD needed = 0;
    vq::ErrorCode error = 0;
    DWORD has = operate->GetEmailText(nullptr, &needed, &error, 1);
    if (has != 0 && vq::ErrorKind(error) == vq::kErrBufferTooSmall && needed >= 2) {
      std::vector<char16_t> text(needed / 2 + 1, 0);
      DWORD capacity = needed;
      if (operate->GetEmailText(text.data(), &capacity, &error, 1) != 0 && error == 0) {
        std::cout << "--- e-mail report ---\n" << VqWideToUtf8(text.data()) << "--- end of report ---" << std::endl;
      }
    } else {
      console.Line("No e-mail report (" + KindText(vq::ErrorKind(error)) + ")");
    }
  }

  if (options.verbose) {
    std::cout << "Progress polls: " << poller.Polls() << ", step texts: " << answers.StepCount()
              << ", questions: " << answers.QuestionCount() << std::endl;
  }
  TaskSummary summary;
  if (ImageFolderOfPath(options.imagePath).empty()) summary.mappedImagePath = options.imagePath;
  summary.durationMs =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(ended - started).count());
  const TaskVolumes after = ReadTaskVolumes(options.imagePath, id);
  const WrittenVolumes written = CompareVolumes(before, after);
  summary.bytesWritten = written.bytes;
  summary.filesWritten = written.files;
  if (written.files > 0) {
    summary.imageFile = after.lastFinished;
    summary.contents = ReadImageContents(after.lastFinished, imagePassword);
  }
  EraseSecret(&imagePassword);
  const UserLogItems items = userLog.End(id);
  summary.userLogRead = items.read;
  summary.failed = items.failed;
  summary.skipped = items.skipped;
  std::cout << SummaryText(summary) << std::flush;

  const uint32_t kind = vq::ErrorKind(result);
  const std::string completion = CompletionText(result, items.failed.size(), written.files > 0);
  if (!completion.empty()) {
    std::cout << completion << std::endl;
  } else {
    // Nothing changed since the base image is the task's answer, not a fault.
    std::string where = !options.malform.empty() && kind == vq::kErrInvalidArgument
                            ? "the plug-in refused the command block: "
                        : kind == vq::kErrNoChange ? "no backup made: "
                                                   : "the task failed: ";
    Fail(where + FailureReason(options, id, kind) + " (code " + Hex(result) + ", kind " + Hex(kind) + ")");
  }
  return result;
}
