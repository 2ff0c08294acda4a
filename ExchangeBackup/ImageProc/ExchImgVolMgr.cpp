#include "ExchangeBackup/ImageProc/ExchImgVolMgr.h"

#include "ExchangeBackup/ImageProc/Dic.h"

#include <cstring>
#include <new>

#include "ExchangeBackup/ImageProc/BlockHeader.h"
#include "ExchangeBackup/ImageProc/ByteOrder.h"
#include "ExchangeBackup/ImageProc/ExtentRecord.h"
#include "ExchangeBackup/ImageProc/ImageLog.h"
#include "ExchangeBackup/ImageProc/NetPath.h"
#include "ExchangeBackup/ImageProc/Utility.h"
#include "ExchangeBackup/ImageProc/VolumeHeader.h"
#include "ExchangeBackup/ImageProc/VolumeInfoBlock.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/LastError.h"

using vq::ErrorCode;

namespace {

// Payload offsets of the requests.
constexpr size_t kReqNumber = 0, kReqPreviousHost = 4;
// Answers arrive in the buffer that carried the request. The path takes 272 two-byte characters
// from offset 16, so it ends at 16 + 544 = 560, exactly where the second value begins.
constexpr size_t kAnsHostValue = 4, kAnsBytes = 8, kAnsPath = 16, kAnsValue2 = 560, kAnsLabel = 564;
constexpr size_t kAnsPathChars = 272;
constexpr size_t kPathReqNumber = 4, kPathAnsPath = 8;
// Tail sizes: two descriptors and the trailer.
constexpr uint64_t kTailFixed = 2 * SectionDescriptor::kSize + VolumeHeader::kSize;  // 168
// Padding (always less than 4096 bytes) comes from here, never from a work
// buffer that may hold a piece waiting to be written.
const uint8_t kZeros[4096] = {};

#define VOL_ERROR(kind) VQ_ERROR(vq::kModuleImage, (kind))

// Stops at the first zero or after chars characters, so a field filled to its end without a
// terminator is still read within bounds.
std::u16string WideAt(const uint8_t* p, size_t chars) {
  std::u16string out;
  for (size_t i = 0; i < chars; ++i) {
    char16_t c = static_cast<char16_t>(vq::LoadU16(p + 2 * i));
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

// Turns a short read into kErrCodec, so callers never parse a partly filled buffer.
ErrorCode ReadExactly(CQfFile* file, uint64_t offset, uint8_t* buffer, uint32_t length) {
  ErrorCode rc = vq::SeekQfFile(file, offset);
  if (rc != 0) return rc;
  DWORD read = 0;
  rc = file->Read(buffer, length, &read);
  if (rc != 0) return rc;
  return read == length ? 0 : VOL_ERROR(vq::kErrCodec);
}

}  // namespace

CExchImgVolMgr::CExchImgVolMgr()
    : m_codec(new CDataFactory()),
      m_work1(new uint8_t[CDataFactory::kWorkSize]),
      m_work2(new uint8_t[CDataFactory::kWorkSize]),
      m_param(ImageParam::Unset()) {
  // The pipeline works with this object's codec and calls back into it to write, so Close stops it
  // before anything else is released.
  m_pipeline.reset(new CDataBackup(m_codec.get()));
  m_pipeline->SetTarget(this);
}

// After an explicit Close the callback is already null, so this second pass sends the host no
// further message.
CExchImgVolMgr::~CExchImgVolMgr() { Close(m_cloud ? 0 : 1); }

ErrorCode CExchImgVolMgr::SetCallback(PFN_IMAGE_CALLBACK callback, void* context) {
  if (callback == nullptr || context == nullptr) return VQ_IMAGE_FAIL(VOL_ERROR(vq::kErrBadArgument));
  m_callback = callback;
  m_context = context;
  return 0;
}

// File objects get the callback only in interactive mode. Requests for volumes and paths go
// through Ask and do not depend on that flag.
PFN_IMAGE_CALLBACK CExchImgVolMgr::FileCallback() const { return m_param.bInteractive ? m_callback : nullptr; }
void* CExchImgVolMgr::FileContext() const { return m_param.bInteractive ? m_context : nullptr; }

// Does not test m_callback itself; the paths that lead here check it first.
DWORD CExchImgVolMgr::Ask(DWORD message, uint8_t* payload) { return m_callback(m_context, message, payload); }

ErrorCode CExchImgVolMgr::SetParam(const ImageParam* param) {
  if (param == nullptr) return VOL_ERROR(vq::kErrBadArgument);
  std::memset(m_taskBlock, 0, sizeof(m_taskBlock));
  ErrorCode rc = vq::ApplyImageParam(param, &m_param, m_taskBlock);
  // A cleared block tells OpenVolume to load the task block from the image, so a reader sees what
  // was stored and not what it passed in.
  if (vq::IsReadOperation(m_param.nOperation)) std::memset(m_taskBlock, 0, sizeof(m_taskBlock));
  return rc;
}

ErrorCode CExchImgVolMgr::GetParam(ImageParam* out) {
  if (out == nullptr) return VQ_IMAGE_FAIL(VOL_ERROR(vq::kErrBadArgument));
  vq::CopyKeptImageParam(m_param, m_taskBlock, out);
  return 0;
}

ErrorCode CExchImgVolMgr::ComputePasswordCheck() {
  return vq::ComputePasswordCheck(m_param.szPassword, m_passwordCheck);
}

// --- opening ---------------------------------------------------------------

ErrorCode CExchImgVolMgr::Open(const ImageParam* param, CRefPtr<CExchNodeMgr>* nodeTable,
                               CRefPtr<CAttDICMgr>* dictionary) {
  if (nodeTable != nullptr) nodeTable->Reset();
  if (dictionary != nullptr) dictionary->Reset();
  m_begunPaths.clear();
  ErrorCode rc = SetParam(param);
  VQ_RETURN_IF_FAILED(rc);
  rc = OpenVolume();
  VQ_RETURN_IF_FAILED(rc);
  CRefPtr<CQfCxchImageVolume> base;
  rc = ChooseBase(&base);
  VQ_RETURN_IF_FAILED(rc);
  rc = SetCodec();
  VQ_RETURN_IF_FAILED(rc);
  const uint32_t op = m_param.nOperation;
  if (op != vq::kImageOpCreate || m_param.nBackupMode != vq::kBackupModeFull) {
    rc = LoadBase(base.Get(), nodeTable, dictionary);
    VQ_RETURN_IF_FAILED(rc);
  }
  if (op == vq::kImageOpCreate || op == vq::kImageOpContinueAsFull) {
    if (op == vq::kImageOpContinueAsFull) {
      m_param.nBackupMode = vq::kBackupModeFull;
      if (m_volumes.empty()) return VQ_IMAGE_FAIL(VOL_ERROR(vq::kErrGeneral));
    }
    if (m_param.nBackupMode == vq::kBackupModeFull) {
      rc = vq::ComputeImageId(m_param.taskId, m_param.tmCreate, &m_imageId);
      VQ_RETURN_IF_FAILED(rc);
      m_baseVolume = VolumeHeader::kNoBaseVolume;
    } else {
      if (!base) return VQ_IMAGE_FAIL(VOL_ERROR(vq::kErrBadArgument));
      m_imageId = vq::LoadU32(base->Header() + VolumeHeader::kOffImageId);
      m_baseVolume = vq::LoadU32(base->Header() + VolumeHeader::kOffVolumeNumber);
    }
    m_param.nBackupIndex = NextBackupIndex();
    if (op == vq::kImageOpCreate) {
      rc = m_pipeline->Start();
      VQ_RETURN_IF_FAILED(rc);
      m_cloud = IsCloudPath(m_param.Storage.szPath) ? 1u : 0u;
    }
  }
  return 0;
}

// Follows the index of the chain's last volume: if that is 4, the next backup is 5. An empty chain
// starts at 0.
uint32_t CExchImgVolMgr::NextBackupIndex() const {
  if (m_volumes.empty()) return 0;
  return vq::LoadU32(m_volumes.back()->InfoBlock() + VolumeInfoBlock::kOffBackupIndex) + 1;
}

ErrorCode CExchImgVolMgr::OpenVolume() {
  if (m_callback == nullptr || m_context == nullptr) return VOL_ERROR(vq::kErrGeneral);
  if (m_param.Storage.szPath[0] == 0) {
    // A new chain.
    if (m_param.nCryptModel != 0) return ComputePasswordCheck();
    return 0;
  }
  CRefPtr<CQfFile> file = CreateQfFile(vq::kQfFilePlainRead, 0, FileCallback(), FileContext());
  if (!file) return VOL_ERROR(vq::kErrGeneral);
  ErrorCode rc = file->Open(m_param.Storage.szPath);
  if (rc != 0) return rc;
  uint8_t header[VolumeHeader::kSize];
  uint8_t trailer[VolumeHeader::kSize];
  const uint64_t size = file->GetSize();
  rc = ReadExactly(file.Get(), 0, header, VolumeHeader::kSize);
  if (rc == 0 && vq::LoadU32(m_taskBlock) == 0)
    rc = ReadExactly(file.Get(), VolumeHeader::kSize, m_taskBlock, TaskBlock::kSize);
  if (rc == 0 && !VolumeHeader::Check(header, m_param.ImageKind)) rc = VOL_ERROR(vq::kErrCodec);
  if (rc == 0 && (size == ~0ull || size < CQfCxchImageVolume::kDataStart + kTailFixed)) rc = VOL_ERROR(vq::kErrCodec);
  if (rc == 0) rc = ReadExactly(file.Get(), size - VolumeHeader::kSize, trailer, VolumeHeader::kSize);
  if (rc == 0 && std::memcmp(header, trailer, VolumeHeader::kSize) != 0) rc = VOL_ERROR(vq::kErrTrailerMismatch);
  if (rc == 0) rc = CheckHeader(header);
  if (rc == 0) {
    const uint32_t last = vq::LoadU32(header + VolumeHeader::kOffVolumeNumber);
    const uint64_t blocks = static_cast<uint64_t>(last) + 1;
    // The information blocks must lie inside the file, after the volume's
    // own header and task block.
    if (blocks * VolumeInfoBlock::kSize > size - CQfCxchImageVolume::kDataStart - kTailFixed) {
      rc = VOL_ERROR(vq::kErrCodec);
    } else {
      m_lastVolumeNumber = static_cast<int32_t>(last);
      const uint64_t at = size - VolumeHeader::kSize - blocks * VolumeInfoBlock::kSize;
      std::unique_ptr<uint8_t[]> infos(new (std::nothrow) uint8_t[blocks * VolumeInfoBlock::kSize]);
      if (!infos) {
        rc = VOL_ERROR(vq::kErrOutOfMemory);
      } else {
        rc = ReadExactly(file.Get(), at, infos.get(), static_cast<uint32_t>(blocks * VolumeInfoBlock::kSize));
      }
      for (uint64_t i = 0; rc == 0 && i < blocks; ++i) {
        CQfCxchImageVolume* volume = new (std::nothrow) CQfCxchImageVolume(CRefPtr<CQfFile>(), 0);
        if (volume == nullptr) {
          rc = VOL_ERROR(vq::kErrOutOfMemory);
          break;
        }
        std::memcpy(volume->InfoBlock(), infos.get() + i * VolumeInfoBlock::kSize, VolumeInfoBlock::kSize);
        m_volumes.push_back(CRefPtr<CQfCxchImageVolume>(volume));
      }
    }
  }
  file->Close();
  return rc;
}

// Any operation but a create adopts the chain's codec and encryption. A create has to match them,
// because one codec object, with one encryption setting, serves both the base being read and the
// blocks being written.
ErrorCode CExchImgVolMgr::CheckHeader(const uint8_t* header) {
  const uint8_t codec = header[VolumeHeader::kOffCodecType];
  const uint8_t crypt = header[VolumeHeader::kOffCryptModel];
  if (m_param.nOperation != vq::kImageOpCreate) {
    m_param.nCompressLevel = codec;
    m_param.nCryptModel = crypt;
  } else {
    if (m_param.nCompressLevel != codec) return VOL_ERROR(vq::kErrBadArgument);
    if (m_param.nCryptModel != crypt) return VOL_ERROR(vq::kErrEncryptionModel);
  }
  if (crypt == 0) return 0;
  if (m_param.szPassword[0] == 0) return VOL_ERROR(vq::kErrPassword);
  ErrorCode rc = ComputePasswordCheck();
  if (rc != 0) return rc;
  // Comparing the stored check value reports a wrong password here rather than as damaged data
  // later.
  if (std::memcmp(m_passwordCheck, header + VolumeHeader::kOffPasswordCheck, 16) != 0) {
    return VOL_ERROR(vq::kErrPassword);
  }
  return 0;
}

// Walks backwards because a backup may span several volumes and its tables end in the last one.
// With backup indexes 0, 0, 1, 1, 2 and index 1 wanted, the fourth volume is chosen.
ErrorCode CExchImgVolMgr::ChooseBase(CRefPtr<CQfCxchImageVolume>* base) {
  base->Reset();
  const uint32_t op = m_param.nOperation;
  bool wanted = false;
  if (op != vq::kImageOpCreate) {
    if (m_volumes.empty()) return VOL_ERROR(vq::kErrGeneral);
    wanted = true;
    for (auto it = m_volumes.rbegin(); it != m_volumes.rend(); ++it) {
      if (vq::LoadU32((*it)->InfoBlock() + VolumeInfoBlock::kOffBackupIndex) == m_param.nBackupIndex) {
        *base = *it;
        break;
      }
    }
  } else if (m_volumes.empty()) {
    m_param.nBackupMode = vq::kBackupModeFull;  // nothing to continue: written as a full backup
  } else if (m_param.nBackupMode == vq::kBackupModeIncremental) {
    wanted = true;
    *base = m_volumes.back();
  } else if (m_param.nBackupMode == vq::kBackupModeDifferential) {
    wanted = true;
    for (auto it = m_volumes.rbegin(); it != m_volumes.rend(); ++it) {
      // A differential backup builds on the newest volume whose mode flags are zero and passes
      // over later ones with flags set.
      if (vq::LoadU32((*it)->InfoBlock() + VolumeInfoBlock::kOffModeFlags) == 0) {
        *base = *it;
        break;
      }
    }
  }
  // A new full backup in an existing chain needs no base, but m_volumes stays filled so that
  // numbers and addresses continue.
  if (!wanted) return 0;
  if (!*base) return VOL_ERROR(vq::kErrBadArgument);
  // Opening also loads the header, from which Open takes the image id and base volume number.
  ErrorCode rc = OpenForReading(base->Get());
  if (rc != 0) base->Reset();
  return rc;
}

ErrorCode CExchImgVolMgr::SetCodec() {
  // Must follow OpenVolume, since CheckHeader may have replaced both values with those of the
  // chain.
  m_codec->SetCompressType(m_param.nCompressLevel);
  return m_codec->SetEncryption(m_param.nCryptModel, m_param.szPassword);
}

ErrorCode CExchImgVolMgr::LoadBase(CQfCxchImageVolume* base, CRefPtr<CExchNodeMgr>* nodeTable,
                                   CRefPtr<CAttDICMgr>* dictionary) {
  if (base == nullptr) return VQ_IMAGE_FAIL_BARE(VOL_ERROR(vq::kErrBadArgument));
  CQfFile* file = base->File();
  if (file == nullptr) return VQ_IMAGE_FAIL_BARE(VOL_ERROR(vq::kErrGeneral));
  const uint64_t end = file->GetSize();
  const uint64_t blocks = static_cast<uint64_t>(base->VolumeNumber()) + 1;
  const bool singleSection =
      vq::LoadU32(base->Header() + VolumeHeader::kOffVersion) == VolumeHeader::kVersionSingleSection;
  const uint64_t back = blocks * VolumeInfoBlock::kSize + (singleSection ? 148 : kTailFixed);
  if (end == ~0ull || back + CQfCxchImageVolume::kDataStart > end) return VQ_IMAGE_FAIL_BARE(VOL_ERROR(vq::kErrCodec));
  uint8_t descriptors[2 * SectionDescriptor::kSize];
  const uint32_t count = singleSection ? 1 : 2;
  ErrorCode rc = ReadExactly(file, end - back, descriptors, count * SectionDescriptor::kSize);
  if (rc != 0) return VQ_IMAGE_FAIL_BARE(rc);
  if (!SectionDescriptor::Check(descriptors)) return VQ_IMAGE_FAIL_BARE(VOL_ERROR(vq::kErrCodec));
  SectionDescriptor nodes = SectionDescriptor::Load(descriptors);
  CRefPtr<CAttDICMgr> dic;
  if (!singleSection && m_param.nOperation != vq::kImageOpReadNodesOnly) {
    if (!SectionDescriptor::Check(descriptors + SectionDescriptor::kSize))
      return VQ_IMAGE_FAIL_BARE(VOL_ERROR(vq::kErrCodec));
    SectionDescriptor d = SectionDescriptor::Load(descriptors + SectionDescriptor::kSize);
    rc = LoadAttDic(d.address, d.size, &dic);
    if (rc != 0) return rc;
  }
  CRefPtr<CExchNodeMgr> table;
  rc = LoadNodeTable(nodes.address, nodes.size, &table);
  if (rc != 0) return rc;
  if (m_callback == nullptr || m_context == nullptr) return VQ_IMAGE_FAIL_BARE(VOL_ERROR(vq::kErrGeneral));
  if (!m_volumes.empty()) {
    uint8_t payload[vq::kImageCallbackPayloadSize] = {};
    vq::StoreU32(payload + kPathReqNumber, m_volumes.back()->VolumeNumber());
    DWORD answer = Ask(vq::kImageMsgVolumePath, payload);
    if (answer != 0) return answer;
  }
  if (nodeTable != nullptr) *nodeTable = table;
  if (dictionary != nullptr) *dictionary = dic;
  return 0;
}

// --- reading by address ----------------------------------------------------

int CExchImgVolMgr::FindVolume(uint64_t address) const {
  // Binary search, which depends on m_volumes being ordered by start address. With three volumes
  // and an address in the last, it tries index 1, moves low to 2 and finds it there.
  if (m_volumes.empty()) return -1;
  size_t low = 0, high = m_volumes.size() - 1;
  while (low <= high) {
    size_t middle = (low + high) / 2;
    int where = m_volumes[middle]->CompareAddress(address);
    if (where == 0) return static_cast<int>(middle);
    if (where < 0) {
      // The indexes are unsigned, so middle - 1 would wrap at 0; an address before the first
      // volume ends the search here.
      if (middle == 0) break;
      high = middle - 1;
    } else {
      low = middle + 1;
    }
  }
  return -1;
}

// The last volume's path came with the parameters, so the host is asked only for the others.
// m_lastVolumeNumber is -1 when no existing chain was opened, and an empty answer is an error.
ErrorCode CExchImgVolMgr::VolumePath(uint32_t number, std::u16string* path) {
  if (m_lastVolumeNumber >= 0 && number == static_cast<uint32_t>(m_lastVolumeNumber)) {
    *path = m_param.Storage.szPath;
    return 0;
  }
  uint8_t payload[vq::kImageCallbackPayloadSize] = {};
  vq::StoreU32(payload + kPathReqNumber, number);
  DWORD answer = Ask(vq::kImageMsgVolumePath, payload);
  if (answer != 0) return answer;
  *path = WideAt(payload + kPathAnsPath, kAnsPathChars);
  return path->empty() ? VOL_ERROR(vq::kErrGeneral) : 0;
}

ErrorCode CExchImgVolMgr::OpenForReading(CQfCxchImageVolume* volume) {
  const uint32_t number = volume->VolumeNumber();
  // Both tests matter: a volume can be in the map after its file was closed, and it then has to be
  // opened again.
  if (m_open.count(number) != 0 && volume->IsOpened()) return 0;
  if (m_callback == nullptr || m_context == nullptr) return VOL_ERROR(vq::kErrGeneral);
  std::u16string path;
  ErrorCode rc = VolumePath(number, &path);
  if (rc != 0) return rc;
  rc = volume->Open(path.c_str(), FileCallback(), FileContext());
  if (rc != 0) return rc;
  // The header is checked on every opening, because the host may have supplied the wrong file. The
  // volume enters m_open only after passing.
  rc = volume->OpenAndCheckHeader(m_param.ImageKind);
  if (rc != 0) {
    volume->Close();
    return rc;
  }
  // Makes room before inserting, so at most kMaxOpenVolumes stay open. The map is ordered by
  // number, so the lowest-numbered volume is closed, not the least recently used.
  while (m_open.size() > kMaxOpenVolumes - 1) {
    auto smallest = m_open.begin();
    smallest->second->Close();
    m_open.erase(smallest);
  }
  m_open[number] = CRefPtr<CQfCxchImageVolume>(volume);
  return 0;
}

// Finds the volume where n bytes lie together, moving the address on when they do not fit in the
// current one. This mirrors the writer, which never splits a header or a piece between volumes.
// The try count is bounded by the number of volumes, so a damaged chain cannot loop forever.
ErrorCode CExchImgVolMgr::FindVolumeStepping(uint64_t* address, uint64_t n, CQfCxchImageVolume** volume) {
  for (size_t guard = 0; guard <= m_volumes.size(); ++guard) {
    int index = FindVolume(*address);
    if (index < 0) return VOL_ERROR(vq::kErrGeneral);
    CQfCxchImageVolume* v = m_volumes[index].Get();
    if (v->StepAddress(address, n) == 0) {
      *volume = v;
      return OpenForReading(v);
    }
  }
  return VOL_ERROR(vq::kErrGeneral);
}

uint64_t CExchImgVolMgr::AddressEnd() const {
  if (m_volumes.empty()) return 0;
  const CQfCxchImageVolume* last = m_volumes.back().Get();
  const uint64_t start = last->StartAddress();
  const uint64_t length = last->CountedLength();
  return length > ~0ull - start ? ~0ull : start + length;
}

// Reads within one volume and shortens the request at its end, so callers that need every byte
// must compare the count. A volume starting at 10000 with 4000 counted bytes, read at 13500 for
// 1000, yields at most 500.
ErrorCode CExchImgVolMgr::ReadAt(uint64_t address, void* buffer, uint32_t length, uint32_t* read) {
  if (read != nullptr) *read = 0;
  if (buffer == nullptr || length == 0) return VQ_IMAGE_FAIL(VOL_ERROR(vq::kErrBadArgument));
  int index = FindVolume(address);
  if (index < 0) return VQ_IMAGE_FAIL(VOL_ERROR(vq::kErrGeneral));
  CQfCxchImageVolume* volume = m_volumes[index].Get();
  ErrorCode rc = OpenForReading(volume);
  VQ_RETURN_IF_FAILED(rc);
  const uint64_t inside = volume->StartAddress() + volume->CountedLength() - address;
  const uint32_t want = inside < length ? static_cast<uint32_t>(inside) : length;
  DWORD got = 0;
  rc = volume->ReadAt(address - volume->StartAddress(), 0, buffer, want, &got);
  VQ_RETURN_IF_FAILED(rc);
  if (read != nullptr) *read = got;
  return 0;
}

// Returns the bytes as stored, still encoded and including the alignment the cipher needs, so they
// can be written elsewhere unchanged.
ErrorCode CExchImgVolMgr::ReadBlockRaw(uint64_t address, uint32_t length, uint8_t* buffer, uint32_t* read) {
  return ReadAt(address, buffer, m_codec->AlignLength(length), read);
}

// Reads the stored form into m_work1 and decodes it into the caller's buffer. plainLength must be
// the block's exact decoded size, since the record holds only the encoded length.
ErrorCode CExchImgVolMgr::ReadBlock(const uint8_t* record, uint8_t* buffer, uint32_t plainLength, uint32_t* read) {
  if (read != nullptr) *read = 0;
  if (record == nullptr || buffer == nullptr || plainLength == 0 || plainLength > kPieceSize) {
    return VQ_IMAGE_FAIL(VOL_ERROR(vq::kErrBadArgument));
  }
  ExtentRecord r = ExtentRecord::Load(record);
  const uint32_t stored = m_codec->AlignLength(r.length);
  // An encoded length above the plain length is treated as damage, and this is checked before
  // anything is read into the work buffer.
  if (r.length == 0 || r.length > plainLength) return VQ_IMAGE_FAIL(VOL_ERROR(vq::kErrCodec));
  int index = FindVolume(r.address);
  if (index < 0) return VQ_IMAGE_FAIL(VOL_ERROR(vq::kErrGeneral));
  CQfCxchImageVolume* volume = m_volumes[index].Get();
  uint32_t got = 0;
  ErrorCode rc = ReadAt(r.address, m_work1.get(), stored, &got);
  if (rc != 0) return rc;
  if (got != stored) return VQ_IMAGE_FAIL(VOL_ERROR(vq::kErrCodec));
  // The codec type comes from the volume that holds the block, not from the current parameters.
  rc = m_codec->Decode(m_work1.get(), r.length, buffer, plainLength, volume->Header()[VolumeHeader::kOffCodecType]);
  VQ_RETURN_IF_FAILED(rc);
  if (read != nullptr) *read = plainLength;
  return 0;
}

// Reads back what WriteSection wrote: a block header and an encoded piece, repeated until size
// plain bytes are delivered. Piece sizes are not stored but recomputed from what remains, so both
// sides must cut alike. A section of kPieceSize + 100 bytes is one full piece and one of 100.
ErrorCode CExchImgVolMgr::ReadSection(uint64_t address, uint64_t size,
                                      const std::function<ErrorCode(const uint8_t*, uint32_t)>& append) {
  // An empty table is valid and delivers nothing, so the caller is left with an empty one.
  if (size == 0 || address == SectionDescriptor::kNoAddress) return 0;
  uint64_t position = address;
  uint64_t remaining = size;
  while (remaining > 0) {
    const uint32_t plain = remaining < kPieceSize ? static_cast<uint32_t>(remaining) : kPieceSize;
    CQfCxchImageVolume* volume = nullptr;
    ErrorCode rc = FindVolumeStepping(&position, BlockHeader::kSize, &volume);
    if (rc != 0) return rc;
    uint8_t header[BlockHeader::kSize];
    DWORD got = 0;
    rc = volume->ReadAt(position - volume->StartAddress(), 0, header, BlockHeader::kSize, &got);
    if (rc != 0) return rc;
    if (got != BlockHeader::kSize || !BlockHeader::Check(header)) return VOL_ERROR(vq::kErrCodec);
    BlockHeader bh = BlockHeader::Load(header);
    if (bh.encodedLength == 0 || bh.encodedLength > plain) return VOL_ERROR(vq::kErrCodec);
    position += BlockHeader::kSize;
    const uint32_t stored = m_codec->AlignLength(bh.encodedLength);
    // Stepped separately from the header, because the writer may have put the header at the end of
    // one volume and its data at the start of the next.
    rc = FindVolumeStepping(&position, stored, &volume);
    if (rc != 0) return rc;
    rc = volume->ReadAt(position - volume->StartAddress(), 0, m_work1.get(), stored, &got);
    if (rc != 0) return rc;
    if (got != stored) return VOL_ERROR(vq::kErrCodec);
    rc = m_codec->Decode(m_work1.get(), bh.encodedLength, m_work2.get(), plain,
                         volume->Header()[VolumeHeader::kOffCodecType]);
    if (rc != 0) return rc;
    // The checksum covers the plain bytes, so it also catches a decode that succeeded with wrong
    // output. It is passed as its low and high 32 bits.
    if (!VerifyCrc64(m_work2.get(), plain, static_cast<uint32_t>(bh.crc64), static_cast<uint32_t>(bh.crc64 >> 32))) {
      return VOL_ERROR(vq::kErrCodec);
    }
    rc = append(m_work2.get(), plain);
    if (rc != 0) return rc;
    // Counts from the address after any step, which is where the next block header follows.
    position += stored;
    remaining -= plain;
  }
  return 0;
}

// Fills a private table first and hands it out only when the whole section has been read, so a
// failed load leaves out null.
ErrorCode CExchImgVolMgr::LoadNodeTable(uint64_t address, uint64_t size, CRefPtr<CExchNodeMgr>* out) {
  out->Reset();
  CRefPtr<CExchNodeMgr> table(new (std::nothrow) CExchNodeMgr());
  if (!table) return VQ_IMAGE_FAIL(VOL_ERROR(vq::kErrOutOfMemory));
  ErrorCode rc = table->Open(vq::kQfFileMemory);
  if (rc == 0) {
    rc = ReadSection(address, size, [&](const uint8_t* data, uint32_t length) {
      DWORD written = 0;
      return table->Append(data, length, &written);
    });
  }
  VQ_RETURN_IF_FAILED(rc);
  *out = table;
  return 0;
}

ErrorCode CExchImgVolMgr::LoadAttDic(uint64_t address, uint64_t size, CRefPtr<CAttDICMgr>* out) {
  out->Reset();
  CRefPtr<CAttDICMgr> dic(new (std::nothrow) CAttDICMgr());
  if (!dic) return VQ_IMAGE_FAIL(VOL_ERROR(vq::kErrOutOfMemory));
  ErrorCode rc = dic->Open(vq::kQfFileMemory);
  if (rc == 0) {
    rc = ReadSection(address, size, [&](const uint8_t* data, uint32_t length) {
      DWORD written = 0;
      uint64_t offset = 0;
      // The offset is 0 for each piece, so it is the TRUE flag that adds the piece at the end.
      // CopyExtents passes FALSE to overwrite in place.
      return dic->Write(data, length, &written, &offset, TRUE);
    });
  }
  VQ_RETURN_IF_FAILED(rc);
  *out = dic;
  return 0;
}

// --- writing ---------------------------------------------------------------

ErrorCode CExchImgVolMgr::CloseWrittenVolume(CQfCxchImageVolume* volume) {
  // Volume sizes are multiples of 4096, so filling up the odd part of the remaining space brings
  // the file to such a multiple too. With 10000 bytes left, 1808 zeros are written and 8192
  // remain.
  const uint64_t pad = volume->SpaceLeft() % 4096;
  if (pad != 0) {
    DWORD written = 0;
    ErrorCode rc = volume->Write(kZeros, static_cast<DWORD>(pad), &written);
    if (rc != 0) return rc;
    volume->SetCountedLength(volume->CountedLength() - pad);  // padding is not image address space
  }
  volume->FinishCrc(0);
  return volume->Close();
}

ErrorCode CExchImgVolMgr::NewVolume(uint64_t n, uint64_t* address, CRefPtr<CQfCxchImageVolume>* out) {
  if (out != nullptr) out->Reset();
  ErrorCode rc = m_pipeline->GetError();
  if (rc != 0) return rc;
  if (!m_written.empty() && m_written.back()->Fits(n)) {
    CQfCxchImageVolume* v = m_written.back().Get();
    if (address != nullptr) *address = v->StartAddress() + v->CountedLength();
    if (out != nullptr) *out = m_written.back();
    return 0;
  }
  if (!m_written.empty()) {
    rc = CloseWrittenVolume(m_written.back().Get());
    VQ_RETURN_IF_FAILED(rc);
  }
  if (m_callback == nullptr || m_context == nullptr) return VQ_IMAGE_FAIL(VOL_ERROR(vq::kErrGeneral));

  const uint32_t number = static_cast<uint32_t>(m_volumes.size());
  const CQfCxchImageVolume* previous = m_volumes.empty() ? nullptr : m_volumes.back().Get();
  uint8_t payload[vq::kImageCallbackPayloadSize] = {};
  vq::StoreU32(payload + kReqNumber, number);
  vq::StoreU32(
      payload + kReqPreviousHost,
      previous != nullptr ? vq::LoadU32(previous->InfoBlock() + VolumeInfoBlock::kOffHostVolumeValue) : 0xFFFFFFFFu);
  DWORD answer = Ask(vq::kImageMsgNextVolume, payload);
  VQ_RETURN_IF_FAILED(answer);
  const uint64_t start = previous != nullptr ? previous->StartAddress() + previous->CountedLength() : 0;

  if (!m_writeFile) {
    m_writeFile = CreateQfFile(m_param.nMediaType == 32 ? vq::kQfFileOpticalCache : vq::kQfFileCache,
                               m_param.nMaxWriteSpeed, FileCallback(), FileContext());
    if (!m_writeFile) return VQ_IMAGE_FAIL(VOL_ERROR(vq::kErrGeneral));
  }

  const uint64_t hostBytes = vq::LoadU64(payload + kAnsBytes);
  uint64_t size = hostBytes != 0 ? hostBytes : kNoHostLimit;
  const uint64_t limit = m_param.nMaxImgFileSize;
  if (limit != 0) {
    switch (m_param.nMediaType) {
      case 0:
      case 16:
      case 80: size = size < limit ? size : limit; break;
      case 48: size = limit; break;
      default: break;  // 32 and 64: the host's
    }
  }
  size -= size % 4096;
  // The header, the task block and the piece asked for must fit in the new
  // volume, or its space counter would wrap.
  if (size < CQfCxchImageVolume::kDataStart || size - CQfCxchImageVolume::kDataStart < n) {
    return VQ_IMAGE_FAIL(VOL_ERROR(vq::kErrDestinationFull));
  }

  CQfCxchImageVolume* volume = new (std::nothrow) CQfCxchImageVolume(m_writeFile, size);
  if (volume == nullptr) return VQ_IMAGE_FAIL(VOL_ERROR(vq::kErrOutOfMemory));
  CRefPtr<CQfCxchImageVolume> held(volume);
  const uint32_t hostValue = vq::LoadU32(payload + kAnsHostValue);
  const uint32_t modeFlags = vq::ModeFlagsOf(m_param.nBackupMode);

  VolumeHeader h;
  h.tag = vq::ImageKindTag(m_param.ImageKind);
  h.taskId = m_param.taskId;
  h.volumeNumber = number;
  h.backupIndex = m_param.nBackupIndex;
  h.modeFlags = modeFlags;
  h.codecType = m_param.nCompressLevel;
  h.cryptModel = m_param.nCryptModel;
  h.backupMode = m_param.nBackupMode;
  h.tmCreate = m_param.tmCreate;
  h.startAddress = start;
  std::memcpy(h.passwordCheck, m_passwordCheck, 16);
  h.hostVolumeValue = hostValue;
  h.baseVolume = m_baseVolume;
  h.imageId = m_imageId;
  rc = h.Seal(volume->Header());
  VQ_RETURN_IF_FAILED(rc);

  VolumeInfoBlock info;
  info.startAddress = start;
  info.tmCreate = m_param.tmCreate;
  info.modeFlags = modeFlags;
  info.volumeNumber = number;
  info.hostVolumeValue = hostValue;
  info.backupIndex = m_param.nBackupIndex;
  info.hostValue2 = vq::LoadU32(payload + kAnsValue2);
  vq::LoadWide(payload + kAnsLabel, info.label, VolumeInfoBlock::kLabelChars);
  info.imageId = m_imageId;
  info.baseVolume = m_baseVolume;
  info.Store(volume->InfoBlock());

  std::u16string path = WideAt(payload + kAnsPath, kAnsPathChars);
  if (path.empty()) return VQ_IMAGE_FAIL(VOL_ERROR(vq::kErrGeneral));
  rc = volume->Open(path.c_str(), FileCallback(), FileContext());
  VQ_RETURN_IF_FAILED(rc);
  m_begunPaths.push_back(path);
  volume->StartCrc();
  DWORD written = 0;
  rc = volume->Write(volume->Header(), VolumeHeader::kSize, &written);
  if (rc == 0) rc = volume->Write(m_taskBlock, TaskBlock::kSize, &written);
  if (rc != 0) {
    volume->FinishCrc(0);
    return VQ_IMAGE_FAIL(rc);
  }
  m_volumes.push_back(held);
  m_written.push_back(held);
  if (address != nullptr) *address = start + volume->CountedLength();
  if (out != nullptr) *out = held;
  return 0;
}

// Queues the block and returns before it is written. The record must stay in place until then,
// because WriteHeldBlock stores the address in it.
ErrorCode CExchImgVolMgr::HandBlock(uint8_t* record, uint8_t** chunk, uint32_t length,
                                    std::atomic<uint32_t>* inFlight) {
  return m_pipeline->Hand(chunk, length, record, inFlight);
}

// The plain form of WriteHeldBlock, for data that has no holder object to pass along.
ErrorCode CExchImgVolMgr::WriteBlock(void* tag, const uint8_t* data, uint32_t length) {
  return WriteHeldBlock(tag, data, length, nullptr);
}

ErrorCode CExchImgVolMgr::WriteHeldBlock(void* tag, const uint8_t* data, uint32_t length, IHeldBytes* bytes) {
  if (tag == nullptr) return VQ_IMAGE_FAIL(VOL_ERROR(vq::kErrBadArgument));
  uint64_t address = 0;
  CRefPtr<CQfCxchImageVolume> volume;
  ErrorCode rc = NewVolume(length, &address, &volume);
  if (rc != 0) return rc;
  if (!volume) return VQ_IMAGE_FAIL(VOL_ERROR(vq::kErrBadArgument));
  // The address is known as soon as space is found, so it goes into the record before the write. A
  // failed write leaves a filled-in address, and the error code is what counts.
  vq::StoreU64(static_cast<uint8_t*>(tag) + ExtentRecord::kOffAddress, address);
  DWORD written = 0;
  return VQ_IMAGE_FAIL(volume->WriteHeld(data, length, &written, bytes));
}

// Writes on the calling thread, bypassing the queue, but still refuses when the pipeline has
// recorded an error.
ErrorCode CExchImgVolMgr::WriteBlockSync(uint8_t* record, const uint8_t* data, uint32_t length) {
  ErrorCode rc = m_pipeline->GetError();
  if (rc != 0) return rc;
  return WriteBlock(record, data, length);
}

void CExchImgVolMgr::WaitBlocksWritten() { m_pipeline->WaitAllBuffersReturned(); }

// Waits for the blocks of one table instead of the whole queue. The condition reads the table
// through a plain pointer, so the caller must keep it alive until this returns.
void CExchImgVolMgr::WaitTableWritten(const CDic* table) {
  if (table == nullptr) return;
  m_pipeline->WaitUntil([table] { return table->BlocksWritten(); });
}

ErrorCode CExchImgVolMgr::GetError() { return m_pipeline->GetError(); }

// Keeps the data whole within one volume, opening the next if needed. ReadSection depends on that
// when it steps from volume to volume.
ErrorCode CExchImgVolMgr::WriteReserved(const uint8_t* data, uint32_t length) {
  CRefPtr<CQfCxchImageVolume> volume;
  ErrorCode rc = NewVolume(length, nullptr, &volume);
  if (rc != 0) return rc;
  DWORD written = 0;
  return volume->Write(data, length, &written);
}

// Cuts the table into pieces of at most kPieceSize and writes each as a block header and its
// encoded bytes. The pieces pass through both work buffers: plain in the first, encoded in the
// second.
ErrorCode CExchImgVolMgr::WriteSection(uint64_t size, SectionDescriptor* descriptor,
                                       const std::function<ErrorCode(uint64_t, uint8_t*, uint32_t)>& read) {
  descriptor->size = size;
  // Asking for 0 bytes gives the current end without reserving room. If the first header does not
  // fit there and goes to the next volume, ReadSection steps over in the same way.
  ErrorCode rc = NewVolume(0, &descriptor->address, nullptr);
  if (rc != 0) return rc;
  for (uint64_t offset = 0; offset < size;) {
    const uint32_t piece = size - offset < kPieceSize ? static_cast<uint32_t>(size - offset) : kPieceSize;
    rc = read(offset, m_work1.get(), piece);
    if (rc != 0) return rc;
    BlockHeader bh;
    // Taken before encoding, because the reader checks the decoded bytes.
    rc = CalcCrc64(m_work1.get(), piece, &bh.crc64);
    if (rc != 0) return rc;
    uint32_t stored = 0;
    rc = m_codec->Encode(m_work1.get(), piece, m_work2.get(), &bh.encodedLength, &stored);
    if (rc != 0) return rc;
    uint8_t header[BlockHeader::kSize];
    rc = bh.Seal(header);
    if (rc == 0) rc = WriteReserved(header, BlockHeader::kSize);
    if (rc == 0) rc = WriteReserved(m_work2.get(), stored);
    if (rc != 0) return rc;
    offset += piece;
  }
  uint8_t bytes[SectionDescriptor::kSize];
  return descriptor->Seal(bytes);
}

ErrorCode CExchImgVolMgr::SaveAttDic(CAttDICMgr* dictionary, SectionDescriptor* descriptor) {
  const uint64_t size = dictionary->GetSize();
  if (size == ~0ull) return VQ_IMAGE_FAIL(VOL_ERROR(vq::kErrGeneral));
  return VQ_IMAGE_FAIL(WriteSection(size, descriptor, [&](uint64_t offset, uint8_t* buffer, uint32_t length) {
    DWORD got = 0;
    ErrorCode rc = dictionary->Read(offset, buffer, length, &got);
    // A short read would leave old buffer contents in the piece, so it fails instead of being
    // stored.
    return rc != 0 ? rc : got == length ? 0 : VOL_ERROR(vq::kErrGeneral);
  }));
}

// Works like SaveAttDic, with the node table as its source.
ErrorCode CExchImgVolMgr::SaveNodeTable(CExchNodeMgr* nodeTable, SectionDescriptor* descriptor) {
  const uint64_t size = nodeTable->GetSize();
  if (size == ~0ull) return VQ_IMAGE_FAIL(VOL_ERROR(vq::kErrGeneral));
  return VQ_IMAGE_FAIL(WriteSection(size, descriptor, [&](uint64_t offset, uint8_t* buffer, uint32_t length) {
    DWORD got = 0;
    ErrorCode rc = nodeTable->ReadAt(offset, buffer, length, &got);
    return rc != 0 ? rc : got == length ? 0 : VOL_ERROR(vq::kErrGeneral);
  }));
}

// Writes both sections and then the tail: padding, two descriptors, one information block per
// volume and a copy of the header. The extent addresses in the dictionary must be final by now.
// Without both tables there is nothing to finish, and 0 is returned.
ErrorCode CExchImgVolMgr::Finish(CExchNodeMgr* nodeTable, CAttDICMgr* dictionary) {
  if (nodeTable == nullptr || dictionary == nullptr) return 0;
  SectionDescriptor nodes, dic;
  ErrorCode rc = SaveAttDic(dictionary, &dic);
  if (rc == 0) rc = SaveNodeTable(nodeTable, &nodes);
  VQ_RETURN_IF_FAILED(rc);

  CRefPtr<CQfCxchImageVolume> last;
  // Room is asked for one block more than there are volumes, because this call may itself open a
  // volume that needs its own. With three volumes, space for four is requested; three are written
  // if the current volume has room, four if a new one was opened.
  rc = NewVolume((m_volumes.size() + 1) * VolumeInfoBlock::kSize + kTailFixed, nullptr, &last);
  VQ_RETURN_IF_FAILED(rc);
  const uint64_t tail = m_volumes.size() * VolumeInfoBlock::kSize + kTailFixed;
  // The padding goes before the tail and not after it, since readers locate the tail from the end
  // of the file.
  const uint64_t pad = last->PadLength(tail);
  DWORD written = 0;
  if (pad != 0) {
    rc = last->Write(kZeros, static_cast<DWORD>(pad), &written);
    VQ_RETURN_IF_FAILED(rc);
  }
  uint8_t descriptors[2 * SectionDescriptor::kSize];
  // Node table first, dictionary second: LoadBase reads them in this order, although the sections
  // were written the other way round.
  rc = nodes.Seal(descriptors);
  if (rc == 0) rc = dic.Seal(descriptors + SectionDescriptor::kSize);
  if (rc == 0) rc = last->Write(descriptors, sizeof(descriptors), &written);
  VQ_RETURN_IF_FAILED(rc);
  // Covers the whole chain, earlier backups included, so the newest last volume is enough to find
  // every other one.
  for (const CRefPtr<CQfCxchImageVolume>& volume : m_volumes) {
    if (!volume) return VQ_IMAGE_FAIL(VOL_ERROR(vq::kErrBadArgument));
    uint8_t* block = volume->InfoBlock();
    uint64_t crc = 0;
    rc = VolumeInfoBlock::ComputeCrc(block, &crc);
    VQ_RETURN_IF_FAILED(rc);
    volume->FinishCrc(1);
    vq::StoreU64(block + VolumeInfoBlock::kOffBlockCrc, crc);
    rc = last->Write(block, VolumeInfoBlock::kSize, &written);
    VQ_RETURN_IF_FAILED(rc);
  }
  // These must be the file's final bytes, as OpenVolume compares them with the header at the
  // start.
  rc = last->Write(last->Header(), VolumeHeader::kSize, &written);
  VQ_RETURN_IF_FAILED(rc);
  rc = last->Close();
  if (rc != 0) {
    const uint32_t kind = vq::ErrorKind(rc);
    // A cancelled or refused close is reported as one kind, refused, under this module; other
    // errors pass through unchanged.
    if (kind == vq::kErrCancelled || kind == vq::kErrRefused) rc = VOL_ERROR(vq::kErrRefused);
    return VQ_IMAGE_FAIL(rc);  // the image is not complete on the disk
  }
  return 0;
}

ErrorCode CExchImgVolMgr::Close(uint32_t keep) {
  // The pipeline calls back into this object to write, so it has to stand still before volumes and
  // callback are taken away.
  m_pipeline->Stop();
  m_pipeline->Discard();
  // A volume left in writing gives the CRC-64 worker back.
  if (!m_written.empty()) m_written.back()->FinishCrc(1);
  ErrorCode rc = 0;
  if (keep && m_writeFile && m_callback != nullptr && m_context != nullptr) {
    uint8_t payload[vq::kImageCallbackPayloadSize] = {};
    // The number 0xFFFFFFFF tells the host that no further volume follows. It is sent only if a
    // write file was created and keep is set, and the host's answer becomes the result of Close.
    vq::StoreU32(payload + kReqNumber, 0xFFFFFFFFu);
    rc = Ask(vq::kImageMsgNextVolume, payload);
  }
  // Cleared after the last message, so a repeated Close asks the host nothing and a later Open has
  // to set the callback again.
  m_callback = nullptr;
  m_context = nullptr;
  for (auto& entry : m_open) entry.second->Close();
  m_open.clear();
  m_written.clear();
  m_volumes.clear();
  m_writeFile.Reset();
  // Back to having no known last volume, so VolumePath cannot match a number from the previous
  // chain.
  m_lastVolumeNumber = -1;
  return rc;
}

void CExchImgVolMgr::RemoveBegunVolumes() {
  if (m_cloud || m_param.nMediaType == 32) {
    m_begunPaths.clear();
    return;
  }
  for (const std::u16string& path : m_begunPaths) {
    if (!DeleteFileW(path.c_str())) VQ_IMAGE_LOG(GetLastError());
  }
  m_begunPaths.clear();
}
