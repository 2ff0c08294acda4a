#include "Platform/Siblings/Dravix/DravixTask.h"

#include <cstring>
#include <vector>

#include "ExchangeBackup/CommandBlock.h"
#include "ExchangeBackup/LeBytes.h"
#include "ExchangeBackup/VQError.h"
#include "Platform/Siblings/Dravix/DravixImageCheck.h"
#include "Platform/Siblings/ImageSet/ImageSetScan.h"
#include "Platform/Win32/FileApi.h"

namespace vq {
namespace dravix {

namespace {

DWORD DravixError(uint32_t line, uint32_t kind) { return MakeError(line, kModule, kind); }
#define DRAVIX_ERROR(kind) DravixError(static_cast<uint32_t>(__LINE__), (kind))

std::u16string TextOf(const char16_t* text) { return text == nullptr ? std::u16string() : std::u16string(text); }

}  // namespace

DWORD CDravixTask::ResolveImagePath(const char16_t* imagePath, const uint8_t taskId[16], char16_t* out, DWORD capacity,
                                    bool forMedia) {
  if (imagePath == nullptr || taskId == nullptr || out == nullptr || capacity == 0)
    return DRAVIX_ERROR(kErrBadArgument);
  out[0] = 0;
  const std::vector<imageset::VolumeFile> volumes =
      imageset::ListTaskVolumes(imageset::ImageFolderOf(imagePath), taskId);
  if (volumes.empty()) return forMedia ? DRAVIX_ERROR(kErrRecordMissing) : 0;
  const imageset::VolumeFile* last = imageset::LastFinishedVolume(volumes);
  // Volumes of the task without a finished one: the chain is broken.
  if (last == nullptr) return DRAVIX_ERROR(kErrRecordMissing);
  if (last->path.size() >= capacity) return DRAVIX_ERROR(kErrBadArgument);
  std::memcpy(out, last->path.c_str(), (last->path.size() + 1) * sizeof(char16_t));
  return 0;
}

namespace {

// Deletes the task's volume files that follow its last finished volume (all
// of them when none is finished): what a backup that was killed left
// behind. The next backup of the task begins its volumes in their place.
void RemoveUnfinishedTail(const std::u16string& folder, const uint8_t taskId[16]) {
  const std::vector<imageset::VolumeFile> volumes = imageset::ListTaskVolumes(folder, taskId);
  const imageset::VolumeFile* last = imageset::LastFinishedVolume(volumes);
  for (const imageset::VolumeFile& v : volumes) {
    if (last == nullptr || v.volumeNumber > last->volumeNumber) DeleteFileW(v.path.c_str());
  }
}

}  // namespace

DWORD CDravixTask::SetupTask(const char16_t* imagePath, const uint8_t* body, uint8_t checkImage, uint8_t backupType) {
  if (imagePath == nullptr || *imagePath == 0 || body == nullptr || backupType > 2)
    return DRAVIX_ERROR(kErrBadArgument);
  TaskSetup setup;
  setup.set = true;
  setup.imagePath = imagePath;
  setup.folder = imageset::ImageFolderOf(setup.imagePath);
  std::memcpy(setup.taskId, body + CommandBodyField::kTaskId, sizeof(setup.taskId));
  setup.taskName = vq::LoadFieldText(body, CommandBodyField::kTaskName, CommandBodyField::kTaskNameChars);
  setup.backupType = backupType;
  setup.checkImage = checkImage;
  setup.password = PasswordOfCommandBody(body);
  // On optical and other removable media a backup's volumes may lie on
  // several media, so a folder's unfinished volume is not taken for a
  // killed backup's there.
  const uint8_t media = body[CommandBodyField::kMediaType];
  if (media != 32 && media != 64) RemoveUnfinishedTail(setup.folder, setup.taskId);
  setup_ = setup;
  return 0;
}

DWORD CDravixTask::SetBase(bool differential, const char16_t* basePath, const char16_t* password, DWORD passwordBytes) {
  if (!setup_.set || basePath == nullptr || *basePath == 0) return DRAVIX_ERROR(kErrBadArgument);
  if ((password == nullptr) != (passwordBytes == 0) || passwordBytes % 2 != 0 || passwordBytes > 128)
    return DRAVIX_ERROR(kErrBadArgument);
  // The base is a volume file of the task, or an image path that names the
  // folder of the task's set.
  const std::u16string base = TextOf(basePath);
  const std::vector<imageset::VolumeFile> volumes =
      imageset::ListTaskVolumes(imageset::ImageFolderOf(base), setup_.taskId);
  if (volumes.empty()) return DRAVIX_ERROR(kErrRecordMissing);
  setup_.basePath = base;
  setup_.differentialBase = differential;
  setup_.basePassword = password != nullptr;
  setup_.basePasswordBytes = passwordBytes;
  return 0;
}

DWORD CDravixTask::ListImageFiles(const char16_t* imagePath, const uint8_t taskId[16], uint8_t* records, DWORD* count) {
  if (imagePath == nullptr || taskId == nullptr || count == nullptr) return DRAVIX_ERROR(kErrBadArgument);
  const std::vector<imageset::VolumeFile> volumes =
      imageset::ListTaskVolumes(imageset::ImageFolderOf(imagePath), taskId);
  if (records == nullptr) {
    *count = static_cast<DWORD>(volumes.size());
    return 0;
  }
  // Newest volume first: the host's report names the set as "first~last".
  DWORD filled = 0;
  for (auto it = volumes.rbegin(); it != volumes.rend(); ++it) {
    const imageset::VolumeFile& v = *it;
    if (filled >= *count) break;
    imageset::WriteImageFileRecord(records + static_cast<size_t>(filled) * imageset::ImageFileRecord::kSize, v);
    ++filled;
  }
  *count = filled;
  return 0;
}

DWORD CDravixTask::CheckImage() {
  if (!setup_.set) return DRAVIX_ERROR(kErrGeneral);
  const std::vector<imageset::VolumeFile> volumes = imageset::ListTaskVolumes(setup_.folder, setup_.taskId);
  const imageset::VolumeFile* last = imageset::LastFinishedVolume(volumes);
  // The null test comes first because back() needs a non-empty list. With volumes 1 and 2 finished
  // but 3 not, last is 2 against 3, so the chain has an open end and fails before any block is
  // read.
  if (last == nullptr || last->volumeNumber != volumes.back().volumeNumber) return DRAVIX_ERROR(kErrCodec);
  return CheckTaskImageSet(setup_.folder, setup_.taskId, setup_.password);
}

}  // namespace dravix
}  // namespace vq
