/*
 * Gives the task-run tests their view of what a run did and the image files it needs. Module calls
 * are read back as journal text through a control object, while messages to the host are decoded
 * from their raw bytes into lists. Image files come in two kinds: one put together by hand from a
 * header and filler bytes, and one written through the image object itself. The folder arguments
 * are joined to the file name as they are, so they must end with a separator.
 */
#include "tests/flow/FlowTestSupport.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "ExchangeBackup/ImageProc/ExchBkImage.h"
#include "ExchangeBackup/ImageProc/VolumeHeader.h"
#include "ExchangeBackup/LeBytes.h"
#include "Platform/Win32/LibraryLoader.h"
#include "Platform/Win32/WideText.h"
#include "tests/support/ImageParamBuilder.h"

namespace fs = std::filesystem;

// The library handle is left open because the returned object's code lives in that module. The
// creator is released once it has made the control; the control itself belongs to the caller, who
// must release it.
IStandInControl* StandInControl(const char* module) {
  const std::string path = LibraryLoader::ModuleFolder() + "/" + module + ".so";
  void* library = dlopen(path.c_str(), RTLD_NOW);
  if (library == nullptr) return nullptr;
  auto create = reinterpret_cast<VQCreateObjectFn>(dlsym(library, "VQCreateObject"));
  if (create == nullptr) return nullptr;
  IVqCreator* creator = nullptr;
  if (create(VQ_OBJECT_VERSION, IStandInControl::kInterfaceId, &creator) != 0 || creator == nullptr) return nullptr;
  auto* typed = dynamic_cast<CVqBaseCreator<IStandInControl>*>(creator);
  IStandInControl* control = typed != nullptr ? typed->CreateInstance() : nullptr;
  creator->Release();
  return control;
}

std::vector<std::string> JournalLines(IStandInControl* control) {
  std::vector<std::string> lines;
  if (control == nullptr) return lines;
  // The first call asks for the length, which excludes the terminator. The second needs one more
  // byte for it, and the resize cuts it off again.
  const DWORD length = control->Journal(nullptr, 0);
  std::string text(length + 1, '\0');
  control->Journal(&text[0], length + 1);
  text.resize(length);
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    // The last line may lack a newline; substr then limits the oversized length to what is left. A
    // closing newline adds no empty line, so "a\nb\n" gives two.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Keeps the first word of every journal line, without filtering: "CopyImage x -> y" becomes
// "CopyImage", and a line without a space stays whole.
std::vector<std::string> JournalOps(IStandInControl* control) {
  std::vector<std::string> ops;
  for (const std::string& line : JournalLines(control)) ops.push_back(line.substr(0, line.find(' ')));
  return ops;
}

std::vector<std::string> HostRecorder::StepLines() const {
  std::vector<std::string> lines;
  for (const std::u16string& step : steps) lines.push_back(VqWideToUtf8(step));
  return lines;
}

// The message id is at request byte 184 and its payload starts at 188. The reply must have room
// for 32 bytes, since the answer word is stored at 28 whatever the id.
DWORD HostRecorder::Callback(const void* request, DWORD, void* reply, DWORD, void* context) {
  auto* self = static_cast<HostRecorder*>(context);
  const uint32_t id = vq::LoadU32(request, 184);
  const uint8_t* payload = static_cast<const uint8_t*>(request) + 188;
  char16_t text[300];
  if (id == 14) {
    vq::ReadFieldText(payload, 12, 272, text, 300);
    self->steps.push_back(text);
  } else if (id == 27) {
    vq::ReadFieldText(payload, 8, 260, text, 300);
    self->folders.push_back(text);
  } else {
    self->otherIds.push_back(id);
  }
  vq::StoreU32(reply, 28, self->answer);
  return 0;
}

std::string WriteVolumeFile(const std::string& folder, const std::string& name, const uint8_t taskId[16],
                            uint32_t volumeNumber, uint32_t backupIndex, uint32_t modeFlags, bool finished,
                            size_t bodyBytes) {
  VolumeHeader header;
  // Reading the four letters as a little-endian word makes them appear in the file in this order.
  header.tag = vq::LoadU32("EIMG", 0);
  header.taskId = ImageGuid::Load(taskId);
  header.volumeNumber = volumeNumber;
  header.backupIndex = backupIndex;
  header.modeFlags = modeFlags;
  // Zero mode flags mark a volume that builds on no other; with other flags volume 0 is named as
  // the base.
  header.baseVolume = modeFlags == 0 ? VolumeHeader::kNoBaseVolume : 0;
  uint8_t bytes[VolumeHeader::kSize];
  header.Seal(bytes);
  const std::string path = folder + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes), sizeof(bytes));
  const std::string body(bodyBytes, '\x5A');
  out.write(body.data(), static_cast<std::streamsize>(body.size()));
  // The trailer is the same sealed bytes as the header. A file without it stands for a volume
  // whose writing was not completed.
  if (finished) out.write(reinterpret_cast<const char*>(bytes), sizeof(bytes));
  return path;
}

namespace {

// The image callback of WriteSmallImage: volume 0 is the named file, the set
// has no size limit, and every other question is refused.
struct SmallImageTarget {
  std::u16string path;
  static DWORD Callback(void* context, DWORD message, void* data) {
    const SmallImageTarget* self = static_cast<const SmallImageTarget*>(context);
    uint8_t* payload = static_cast<uint8_t*>(data);
    // This form of message 7 is accepted with the payload left as it is.
    if (message == 7 && vq::LoadU32(payload, 0) == 0xFFFFFFFFu) return 0;
    if (message != 7 && message != 2) return VQ_ERROR(vq::kModuleImage, vq::kErrRefused);
    // Message 7 has a word at 4 and a 64-bit value at 8 before its path at 16. In message 2 the
    // path already starts at 8, so those two values must not be written there.
    uint8_t* pathField = payload + (message == 7 ? 16 : 8);
    if (message == 7) {
      vq::StoreU32(payload, 4, 0);
      vq::StoreU64(payload, 8, 0);
    }
    // The loop runs one step past the last character to store the terminator.
    for (size_t i = 0; i <= self->path.size(); ++i)
      vq::StoreU16(pathField, 2 * i, i < self->path.size() ? self->path[i] : 0);
    return 0;
  }
};

}  // namespace

// The first error wins, but closing goes on after it: the stream, then its node, then the image.
// The target lives on the stack and must outlast the image, which calls back into it.
uint32_t WriteSmallImage(const std::string& folder, const std::string& name, const uint8_t taskId[16]) {
  SmallImageTarget target;
  target.path = VqUtf8ToWide(folder + name);
  ImageParam param = vqtest::ImageParamBuilder()
                         .Mode(vq::kBackupModeFull)
                         .Codec(1)
                         .Task(ImageGuid::Load(taskId))
                         .NewChain()
                         .Created(2024, 3, 7)
                         .ImageName(u"Mail")
                         .TaskName(u"Mail")
                         .Build();
  CExchBkImage* image = CreateExchBkImage();
  vq::ErrorCode rc = image->Open(&param, &SmallImageTarget::Callback, &target);
  if (rc == 0) {
    const DWORD node = image->AddChildNode(vq::kRootHandle, u"Mailbox Store", 1, nullptr);
    // An invalid node gives an invalid stream, so both failures end in the one check below.
    const DWORD stream = node == vq::kInvalidHandle ? vq::kInvalidHandle : image->OpenStream(node, 1);
    if (stream == vq::kInvalidHandle) {
      rc = VQ_ERROR(vq::kModuleImage, vq::kErrGeneral);
    } else {
      const std::string record(70000, 'r');
      rc = image->WriteStream(stream, record.data(), static_cast<DWORD>(record.size()));
      const vq::ErrorCode closed = image->CloseStream(stream, nullptr, 0);
      if (rc == 0) rc = closed;
    }
    if (node != vq::kInvalidHandle) {
      const vq::ErrorCode nodeClosed = image->CloseStream(node, nullptr, 0);
      if (rc == 0) rc = nodeClosed;
    }
  }
  // The image is closed even when Open failed, with 1 to finish it and 0 after an error. The
  // result is taken before the object is released.
  const vq::ErrorCode closed = image->Close(rc == 0 ? 1 : 0);
  ReleaseExchBkImage(image);
  return rc != 0 ? rc : closed;
}

std::string Utf8(const std::u16string& text) { return VqWideToUtf8(text); }
