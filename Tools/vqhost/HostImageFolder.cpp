#include "Tools/vqhost/HostImageFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/Siblings/ImageSet/ImageSetScan.h"
#include "Platform/Win32/WideText.h"

namespace {

// A path the plug-in maps itself: a drive letter, a network share, the cloud.
bool MappedByThePlugin(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':') return true;
  if (path.find('\\') != std::string::npos) return true;
  return path.rfind("Cloud", 0) == 0;
}

}  // namespace

std::string ImageFolderOfPath(const std::string& imagePath) {
  if (imagePath.empty() || MappedByThePlugin(imagePath)) return std::string();
  std::string folder = VqWideToUtf8(vq::imageset::ImageFolderOf(VqUtf8ToWide(imagePath)));
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

std::string CheckImageFolder(const std::string& imagePath) {
  if (imagePath.empty()) return "--image is required: the folder the image goes to (see --help)";
  if (MappedByThePlugin(imagePath)) return std::string();
  const std::string folder = ImageFolderOfPath(imagePath);
  if (folder.empty())
    return "--image " + imagePath + " names no folder: give the image folder, e.g. \"./" + imagePath + "/\"";
  std::string bare = folder;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  struct stat st {};
  if (stat(bare.c_str(), &st) != 0) {
    if (errno == ENOENT) return "the image folder " + folder + " does not exist";
    return "the image folder " + folder + " cannot be reached (" + std::strerror(errno) + ")";
  }
  if (!S_ISDIR(st.st_mode)) return "the image folder " + bare + " is a file, not a folder";
  // Only a file made there shows that the task can write (access() answers
  // yes to the superuser even on a read-only folder of a read-only mount).
  std::string probe = folder + ".vqhost-probe-XXXXXX";
  const int fd = mkstemp(&probe[0]);
  if (fd < 0) return "the image folder " + folder + " is not writable (" + std::strerror(errno) + ")";
  close(fd);
  unlink(probe.c_str());
  return std::string();
}

TaskVolumes ReadTaskVolumes(const std::string& imagePath, const uint8_t taskId[16]) {
  TaskVolumes result;
  const std::string folder = ImageFolderOfPath(imagePath);
  if (folder.empty()) return result;
  const std::vector<vq::imageset::VolumeFile> volumes = vq::imageset::ListTaskVolumes(VqUtf8ToWide(folder), taskId);
  for (const vq::imageset::VolumeFile& v : volumes) result.sizes[VqWideToUtf8(v.path)] = v.size;
  if (const vq::imageset::VolumeFile* last = vq::imageset::LastFinishedVolume(volumes))
    result.lastFinished = VqWideToUtf8(last->path);
  return result;
}

WrittenVolumes CompareVolumes(const TaskVolumes& before, const TaskVolumes& after) {
  WrittenVolumes written;
  for (const auto& [path, size] : after.sizes) {
    const auto old = before.sizes.find(path);
    const uint64_t was = old == before.sizes.end() ? 0 : old->second;
    if (old != before.sizes.end() && size <= was) continue;
    written.bytes += size - was;
    ++written.files;
  }
  return written;
}
