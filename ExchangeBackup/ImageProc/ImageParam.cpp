#include "ExchangeBackup/ImageProc/ImageParam.h"

#include <cstring>
#include <vector>

#include "ExchangeBackup/ImageProc/ByteOrder.h"
#include "ExchangeBackup/ImageProc/ImageLog.h"
#include "ExchangeBackup/ImageProc/TaskBlock.h"

namespace {

constexpr size_t kOffBackupMode = 0, kOffCryptModel = 1, kOffCompressLevel = 2, kOffTaskId = 4, kOffBackupIndex = 20,
                 kOffCreate = 24, kOffMaxFileSize = 32, kOffMaxSpeed = 40, kOffInteractive = 44, kOffMediaType = 48,
                 kOffImageKind = 52, kOffImageName = 56, kOffTaskValue = 576, kOffPassword = 584, kOffTaskName = 712,
                 kOffDescription = 872, kOffStoragePath = 2920, kOffOperation = 3440;
static_assert(kOffOperation + 4 == ImageParam::kSize, "image parameter block size");

// A text field filled to its last character has no closing zero, so name and path are copied into
// buffers one character longer and ended there before %s reads them.
void DumpParam(const ImageParam& p) {
  const char16_t* rule = u"************************Exchange Image Param******************\n";
  char16_t taskName[81];
  char16_t path[261];
  size_t n = vq::WideLength(p.szTaskName, 80);
  std::memcpy(taskName, p.szTaskName, n * 2);
  taskName[n] = 0;
  n = vq::WideLength(p.Storage.szPath, 260);
  std::memcpy(path, p.Storage.szPath, n * 2);
  path[n] = 0;
  const ImageGuid& g = p.taskId;
  vq::ImageLogLine(rule);
  vq::ImageLogLine(u"Task name         = %s\n", taskName);
  vq::ImageLogLine(u"Task ID           = %.8lx-%.4hx-%.4hx-%.2hx%.2hx%.2hx%.2hx%.2hx%.2hx%.2hx%.2hx\n",
                   static_cast<unsigned>(g.data1), static_cast<unsigned>(g.data2), static_cast<unsigned>(g.data3),
                   static_cast<unsigned>(g.data4[0]), static_cast<unsigned>(g.data4[1]),
                   static_cast<unsigned>(g.data4[2]), static_cast<unsigned>(g.data4[3]),
                   static_cast<unsigned>(g.data4[4]), static_cast<unsigned>(g.data4[5]),
                   static_cast<unsigned>(g.data4[6]), static_cast<unsigned>(g.data4[7]));
  vq::ImageLogLine(u"Storage.szPath    = %s\n", path);
  vq::ImageLogLine(u"nBackupMode       = %d\n", static_cast<int>(p.nBackupMode));
  vq::ImageLogLine(u"nMediaType        = %d\n", static_cast<int>(p.nMediaType));
  vq::ImageLogLine(u"nCompressLevel    = %d\n", static_cast<int>(p.nCompressLevel));
  vq::ImageLogLine(u"nCryptModel       = %d\n", static_cast<int>(p.nCryptModel));
  vq::ImageLogLine(u"szPassword        = %d\n", p.szPassword[0] != 0 ? 1 : 0);  // never the password itself
  vq::ImageLogLine(u"nMaxImgFileSize   = %I64d\n", static_cast<long long>(p.nMaxImgFileSize));
  vq::ImageLogLine(u"nMaxWriteSpeed    = %ld\n", static_cast<int>(p.nMaxWriteSpeed));
  vq::ImageLogLine(rule);
}

// Only these exact values pass; 8 or 96 is refused.
bool MediaTypeAccepted(uint32_t t) { return t == 0 || t == 16 || t == 32 || t == 48 || t == 64 || t == 80; }

}  // namespace

void ImageParam::Store(uint8_t* out) const {
  // Clears byte 3, which no field covers, so equal parameters give equal bytes.
  std::memset(out, 0, kSize);
  out[kOffBackupMode] = nBackupMode;
  out[kOffCryptModel] = nCryptModel;
  out[kOffCompressLevel] = nCompressLevel;
  taskId.Store(out + kOffTaskId);
  vq::StoreU32(out + kOffBackupIndex, nBackupIndex);
  tmCreate.Store(out + kOffCreate);
  vq::StoreU64(out + kOffMaxFileSize, nMaxImgFileSize);
  vq::StoreU32(out + kOffMaxSpeed, nMaxWriteSpeed);
  vq::StoreU32(out + kOffInteractive, bInteractive);
  vq::StoreU32(out + kOffMediaType, nMediaType);
  vq::StoreU32(out + kOffImageKind, ImageKind);
  vq::StoreWide(out + kOffImageName, szImageName, 260);
  vq::StoreU64(out + kOffTaskValue, nTaskValue);
  vq::StoreWide(out + kOffPassword, szPassword, 64);
  vq::StoreWide(out + kOffTaskName, szTaskName, 80);
  vq::StoreWide(out + kOffDescription, szDescription, 1024);
  vq::StoreWide(out + kOffStoragePath, Storage.szPath, 260);
  vq::StoreU32(out + kOffOperation, nOperation);
}

ImageParam ImageParam::Load(const uint8_t* in) {
  ImageParam p;
  p.nBackupMode = in[kOffBackupMode];
  p.nCryptModel = in[kOffCryptModel];
  p.nCompressLevel = in[kOffCompressLevel];
  p.taskId = ImageGuid::Load(in + kOffTaskId);
  p.nBackupIndex = vq::LoadU32(in + kOffBackupIndex);
  p.tmCreate = ImageTime::Load(in + kOffCreate);
  p.nMaxImgFileSize = vq::LoadU64(in + kOffMaxFileSize);
  p.nMaxWriteSpeed = vq::LoadU32(in + kOffMaxSpeed);
  p.bInteractive = vq::LoadU32(in + kOffInteractive);
  p.nMediaType = vq::LoadU32(in + kOffMediaType);
  p.ImageKind = vq::LoadU32(in + kOffImageKind);
  vq::LoadWide(in + kOffImageName, p.szImageName, 260);
  p.nTaskValue = vq::LoadU64(in + kOffTaskValue);
  vq::LoadWide(in + kOffPassword, p.szPassword, 64);
  vq::LoadWide(in + kOffTaskName, p.szTaskName, 80);
  vq::LoadWide(in + kOffDescription, p.szDescription, 1024);
  vq::LoadWide(in + kOffStoragePath, p.Storage.szPath, 260);
  p.nOperation = vq::LoadU32(in + kOffOperation);
  return p;
}

ImageParam ImageParam::Unset() {
  // Going through Load sets the numeric fields to all ones. ImageKind then reads as -1, so
  // ApplyImageParam refuses a block that was never filled in.
  std::vector<uint8_t> ff(kSize, 0xFF);
  return Load(ff.data());
}

namespace vq {

ErrorCode ApplyImageParam(const ImageParam* block, ImageParam* kept, uint8_t* taskBlock) {
  if (block == nullptr || kept == nullptr || taskBlock == nullptr) return VQ_ERROR(kModuleImage, kErrBadArgument);
  *kept = *block;
  // The image kind is a signed number to its callers: a negative kind is
  // refused along with every kind from 4 up.
  if (static_cast<int32_t>(kept->ImageKind) < 0 || kept->ImageKind >= 4 || kept->nOperation >= kImageOpCount)
    return VQ_ERROR(kModuleImage, kErrBadArgument);
  if (IsReadOperation(kept->nOperation))
    return kept->Storage.szPath[0] != 0 ? 0 : VQ_ERROR(kModuleImage, kErrBadArgument);

  DumpParam(*kept);
  if (kept->nBackupMode > kBackupModeDifferential) return VQ_ERROR(kModuleImage, kErrBadArgument);
  if (kept->nCompressLevel >= 10 || kept->nCryptModel >= 4) return VQ_ERROR(kModuleImage, kErrBadArgument);
  if (kept->nCryptModel != 0 && kept->szPassword[0] == 0) return VQ_ERROR(kModuleImage, kErrBadArgument);
  if (!MediaTypeAccepted(kept->nMediaType)) return VQ_ERROR(kModuleImage, kErrBadArgument);

  // Kilobytes per second to bytes, raised to the next multiple of 4096 above
  // (1 KB gives 4096, 4 KB 8192). A limit too large for 32 bits keeps the
  // largest multiple of 4096 that fits rather than wrapping to a small one.
  if (kept->nMaxWriteSpeed != 0) {
    uint64_t v = static_cast<uint64_t>(kept->nMaxWriteSpeed) * 1024;
    v = v + 4096 - (v % 4096);
    kept->nMaxWriteSpeed = v > 0xFFFFF000ull ? 0xFFFFF000u : static_cast<uint32_t>(v);
  }
  if (kept->nMaxImgFileSize != 0) {
    const uint64_t mb = 1048576;
    kept->nMaxImgFileSize = kept->nMaxImgFileSize > UINT64_MAX / mb ? UINT64_MAX : kept->nMaxImgFileSize * mb;
  }

  ErrorCode rc = BuildTaskBlock(*kept, taskBlock);
  return VQ_IMAGE_FAIL(rc);
}

void CopyKeptImageParam(const ImageParam& kept, const uint8_t* taskBlock, ImageParam* out) {
  *out = kept;
  // The task block's value replaces the kept one. After a read operation ApplyImageParam has not
  // filled that block, so the value is whatever the block holds by then.
  out->nTaskValue = TaskBlock::LoadTaskValue(taskBlock);
}

}  // namespace vq
