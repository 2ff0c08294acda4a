#include "Platform/Siblings/Dravix/DravixModule.h"

#include <string>

#include "Platform/Siblings/SiblingEntry.h"
#include "Platform/Win32/WideText.h"

namespace {

const uint32_t kDravixModule = vq::dravix::kModule;

// Null gets a visible form, so that a call with a bad argument can be journaled before task_
// refuses it.
std::string Utf8(const char16_t* text) { return text == nullptr ? std::string("(null)") : VqWideToUtf8(text); }

// Records the call; true and the chosen code when a test chose one.
bool Journal(const char* operation, const std::string& args, vq::ErrorCode* chosen) {
  // Recorded before the chosen code is looked up, so calls answered by a test appear in the
  // journal too.
  DravixJournal().Record(args.empty() ? std::string(operation) : std::string(operation) + " " + args);
  DWORD code = 0;
  if (!DravixJournal().Chosen(operation, &code)) return false;
  *chosen = code;
  return true;
}

void TaskIdBytes(DWORD id0, DWORD id1, DWORD id2, DWORD id3, uint8_t out[16]) {
  const DWORD words[4] = {id0, id1, id2, id3};
  // Low byte first whatever the host's byte order: 0x04030201 becomes 01 02 03 04. The result has
  // to match the id bytes in the volume headers.
  for (int w = 0; w < 4; ++w)
    for (int b = 0; b < 4; ++b) out[4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
}

using CDravixControl = CStandInControlT<DravixJournal>;

}  // namespace

CStandInJournal& DravixJournal() {
  // Built on first use and shared by the module and control objects.
  static CStandInJournal journal;
  return journal;
}

vq::ErrorCode CDravixModule::RegisterTickCallback(VQTickCallback callback, void* context) {
  vq::ErrorCode chosen = 0;
  if (Journal("RegisterTickCallback", "", &chosen)) return chosen;
  tickCallback_ = callback;
  tickContext_ = context;
  return 0;
}

vq::ErrorCode CDravixModule::RegisterMessageCallback(VQImageCallback callback, void* context) {
  vq::ErrorCode chosen = 0;
  if (Journal("RegisterMessageCallback", "", &chosen)) return chosen;
  // imageRequests_ holds the addresses of these two members, so a registration also takes effect
  // for an image callback already handed out.
  messageCallback_ = callback;
  messageContext_ = context;
  return 0;
}

vq::ErrorCode CDravixModule::GetImageOpenValues(VQImageCallback* callback, void** context) {
  vq::ErrorCode chosen = 0;
  if (Journal("GetImageOpenValues", "", &chosen)) return chosen;
  // The context handed out is a member of this object, which must therefore outlive the image's
  // use of the callback.
  if (callback == nullptr || context == nullptr) return VQ_ERROR(kDravixModule, vq::kErrBadArgument);
  *callback = &CDravixImageRequests::Callback;
  *context = &imageRequests_;
  return 0;
}

vq::ErrorCode CDravixModule::SetupTask(const char16_t* imagePath, const BYTE* commandBody, BYTE checkImage,
                                       BYTE backupType) {
  vq::ErrorCode chosen = 0;
  if (Journal("SetupTask",
              Utf8(imagePath) + " type=" + std::to_string(backupType) + " check=" + std::to_string(checkImage),
              &chosen))
    return chosen;
  return task_.SetupTask(imagePath, commandBody, checkImage, backupType);
}

vq::ErrorCode CDravixModule::OnTaskFailed() {
  vq::ErrorCode chosen = 0;
  if (Journal("OnTaskFailed", "", &chosen)) return chosen;
  return 0;
}

vq::ErrorCode CDravixModule::CheckImage(DWORD a, DWORD b) {
  vq::ErrorCode chosen = 0;
  // The arguments only go into the journal; what is checked is the image named by SetupTask.
  if (Journal("CheckImage", std::to_string(a) + " " + std::to_string(b), &chosen)) return chosen;
  return task_.CheckImage();
}

vq::ErrorCode CDravixModule::SetBase(const char* operation, bool differential, const char16_t* basePath,
                                     const char16_t* password, DWORD passwordBytes) {
  vq::ErrorCode chosen = 0;
  if (Journal(operation,
              Utf8(basePath) + (password == nullptr ? " password=null" : " password=set") +
                  " bytes=" + std::to_string(passwordBytes),
              &chosen))
    return chosen;
  return task_.SetBase(differential, basePath, password, passwordBytes);
}

vq::ErrorCode CDravixModule::SetIncrementalBase(const char16_t* basePath, const char16_t* password, DWORD passwordBytes,
                                                DWORD) {
  return SetBase("SetIncrementalBase", false, basePath, password, passwordBytes);
}

vq::ErrorCode CDravixModule::SetDifferentialBase(const char16_t* basePath, const char16_t* password,
                                                 DWORD passwordBytes, DWORD) {
  return SetBase("SetDifferentialBase", true, basePath, password, passwordBytes);
}

vq::ErrorCode CDravixModule::Resolve(const char* operation, bool forMedia, const char16_t* imagePath,
                                     const DWORD taskId[4], char16_t* out, DWORD size) {
  vq::ErrorCode chosen = 0;
  if (Journal(operation, Utf8(imagePath), &chosen)) {
    // The task is not asked here, so the buffer is emptied to keep the caller from reading stale
    // text as a path.
    if (out != nullptr && size > 0) out[0] = 0;
    return chosen;
  }
  uint8_t id[16];
  TaskIdBytes(taskId[0], taskId[1], taskId[2], taskId[3], id);
  return task_.ResolveImagePath(imagePath, id, out, size, forMedia);
}

vq::ErrorCode CDravixModule::ResolveImagePath(const char16_t* imagePath, DWORD id0, DWORD id1, DWORD id2, DWORD id3,
                                              char16_t* out, DWORD size) {
  const DWORD id[4] = {id0, id1, id2, id3};
  return Resolve("ResolveImagePath", false, imagePath, id, out, size);
}

vq::ErrorCode CDravixModule::ResolveImagePathForMedia(const char16_t* imagePath, DWORD id0, DWORD id1, DWORD id2,
                                                      DWORD id3, char16_t* out, DWORD size) {
  const DWORD id[4] = {id0, id1, id2, id3};
  return Resolve("ResolveImagePathForMedia", true, imagePath, id, out, size);
}

vq::ErrorCode CDravixModule::ListImageFiles(const char16_t* imagePath, DWORD id0, DWORD id1, DWORD id2, DWORD id3,
                                            BYTE* records, DWORD* count, DWORD) {
  vq::ErrorCode chosen = 0;
  // With records null, count is not read, as it is only an output then; a null count with records
  // is journaled empty and refused by the task.
  if (Journal("ListImageFiles",
              Utf8(imagePath) + (records == nullptr ? " count" : " records=" + (count ? std::to_string(*count) : "")),
              &chosen))
    return chosen;
  uint8_t id[16];
  TaskIdBytes(id0, id1, id2, id3, id);
  return task_.ListImageFiles(imagePath, id, records, count);
}

VQ_SIBLING_MODULE_EXPORTS(kDravixModule, {IDravix::kInterfaceId, &VqStaticCreator<IDravix, CDravixModule>},
                          {IStandInControl::kInterfaceId, &VqStaticCreator<IStandInControl, CDravixControl>})
