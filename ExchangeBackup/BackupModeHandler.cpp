#include "ExchangeBackup/BackupModeHandler.h"

#include <algorithm>

#include "ExchangeBackup/BackupCommonData.h"
#include "ExchangeBackup/BackupCommonHelper.h"
#include "ExchangeBackup/Siblings/IDravix.h"
#include "ExchangeBackup/SingletonT.h"

namespace {

using vq::ErrorCode;

// An empty path means that nothing was resolved. Only the first character is set, so the rest of
// the array is undefined until the module writes it.
struct Resolved {
  char16_t path[CBackupModeHandler::kResolvedPathChars];
  Resolved() { path[0] = 0; }
  bool Empty() const { return path[0] == 0; }
};

// The path SetupTask and the base calls are given: the resolved one when
// there is one, else the body's image path.
const char16_t* PathForSetup(const Resolved& resolved, const std::u16string& imagePath) {
  return resolved.Empty() ? imagePath.c_str() : resolved.path;
}

}  // namespace

ErrorCode CBackupModeHandler::AdjustBackupMode() {
  uint8_t* body = GetCommandBody(CSingletonT<CBackupCommonData>::Instance().GetCommandBlock());
  if (body == nullptr) return VQ_ERROR(vq::kModuleFrame, vq::kErrGeneral);
  CCommandBody view(body);
  return Adjust(view, CSingletonT<CBackupCommonHelper>::Instance().GetDravixObject());
}

ErrorCode CBackupModeHandler::Adjust(CCommandBody& body, IDravix* dravix) {
  if (body.Raw() == nullptr || dravix == nullptr) return VQ_ERROR(vq::kModuleFrame, vq::kErrGeneral);
  if (body.MediaType() == kMediaOther) return MediaPath(body, dravix);
  const uint8_t type = body.BackupType();
  if (type == 1 || type == 2) return IncrementalPath(body, dravix);
  return FullPath(body, dravix);
}

int CBackupModeHandler::HasBaseImage(IDravix* dravix, const uint32_t taskId[4], const char16_t* imagePath) {
  if (dravix == nullptr || imagePath == nullptr) return 0;
  DWORD count = 0;
  const ErrorCode r = dravix->ListImageFiles(imagePath, taskId[0], taskId[1], taskId[2], taskId[3], nullptr, &count, 0);
  return r == 0 && count > 0 ? 1 : 0;
}

void CBackupModeHandler::Finish(CCommandBody& body, const char16_t* resolved) {
  // This also applies when SetupTask was given the body's own path because nothing was resolved.
  if (resolved == nullptr || resolved[0] == 0) {
    body.ClearImagePath();
    return;
  }
  // A body without an image path stays without one, even if a path was resolved.
  if (!body.ImagePath().empty()) body.SetImagePath(resolved);
}

ErrorCode CBackupModeHandler::FullPath(CCommandBody& body, IDravix* dravix) {
  const uint8_t type = body.BackupType();
  const std::u16string imagePath = body.ImagePath();
  uint32_t id[4];
  body.TaskId(id);
  Resolved resolved;
  // The result is not checked: if the buffer stays empty, PathForSetup falls back to the body's
  // path.
  dravix->ResolveImagePath(imagePath.c_str(), id[0], id[1], id[2], id[3], resolved.path, kResolvedPathChars);
  // Ends the text inside the 260-character array, whatever the module wrote.
  resolved.path[kResolvedPathChars - 1] = 0;
  const ErrorCode r = dravix->SetupTask(PathForSetup(resolved, imagePath), body.Raw(), body.CheckImage(), type);
  if (r != 0) return r;
  Finish(body, resolved.path);
  return 0;
}

ErrorCode CBackupModeHandler::MediaPath(CCommandBody& body, IDravix* dravix) {
  uint8_t type = body.BackupType();
  const std::u16string imagePath = body.ImagePath();
  uint32_t id[4];
  body.TaskId(id);
  Resolved resolved;
  if (type == 1 || type == 2) {
    const ErrorCode r = dravix->ResolveImagePathForMedia(imagePath.c_str(), id[0], id[1], id[2], id[3], resolved.path,
                                                         kResolvedPathChars);
    if (r != 0) {
      if (body.Unattended() == 0) return r;
      type = 0;
    }
  } else if (type == 0) {
    dravix->ResolveImagePathForMedia(imagePath.c_str(), id[0], id[1], id[2], id[3], resolved.path, kResolvedPathChars);
  }
  resolved.path[kResolvedPathChars - 1] = 0;
  const ErrorCode r = dravix->SetupTask(imagePath.c_str(), body.Raw(), body.CheckImage(), type);
  if (r != 0) return r;
  Finish(body, resolved.path);
  body.SetBackupType(type);
  return 0;
}

ErrorCode CBackupModeHandler::IncrementalPath(CCommandBody& body, IDravix* dravix) {
  uint8_t type = body.BackupType();
  const std::u16string imagePath = body.ImagePath();
  uint32_t id[4];
  body.TaskId(id);
  Resolved resolved;
  ErrorCode r = 0;
  if (body.MediaType() == kMediaOptical) {
    r = dravix->ResolveImagePath(imagePath.c_str(), id[0], id[1], id[2], id[3], resolved.path, kResolvedPathChars);
    if (r != 0) return r;
    resolved.path[kResolvedPathChars - 1] = 0;
    r = dravix->SetupTask(PathForSetup(resolved, imagePath), body.Raw(), body.CheckImage(), type);
    if (r != 0) return r;
    Finish(body, resolved.path);
    body.SetBackupType(type);
    return 0;
  }
  bool hasBase = HasBaseImage(dravix, id, imagePath.c_str()) != 0;
  if (hasBase) {
    r = dravix->ResolveImagePath(imagePath.c_str(), id[0], id[1], id[2], id[3], resolved.path, kResolvedPathChars);
    // Files of the task without a finished backup among them (what a
    // cancelled, killed or failed first backup left) are no base.
    if (vq::ErrorKind(r) == vq::kErrRecordMissing) {
      hasBase = false;
      resolved.path[0] = 0;
    } else if (r != 0) {
      return r;
    }
    resolved.path[kResolvedPathChars - 1] = 0;
  }
  if (!hasBase) type = 0;
  r = dravix->SetupTask(PathForSetup(resolved, imagePath), body.Raw(), body.CheckImage(), type);
  if (r != 0) return r;
  if (hasBase) {
    std::u16string password = body.Password();
    const char16_t* pw = password.empty() ? nullptr : password.c_str();
    const DWORD pwBytes = static_cast<DWORD>(password.size() * sizeof(char16_t));
    const char16_t* base = PathForSetup(resolved, imagePath);
    r = type == 1 ? dravix->SetIncrementalBase(base, pw, pwBytes, 0)
                  : dravix->SetDifferentialBase(base, pw, pwBytes, 0);
    // The password does not outlive the call.
    std::fill(password.begin(), password.end(), u'\0');
    if (r != 0) return r;
  }
  Finish(body, resolved.path);
  body.SetBackupType(type);
  return 0;
}
