#include "Platform/Storage/CompoundFileReader.h"

#include "Platform/Storage/CompoundFileFormat.h"

#include <cstring>
#include <new>
#include <vector>

namespace vq::storage {
namespace {

using namespace cfb;

// Numbers are put together byte by byte, so neither the host's byte order nor alignment matters:
// the bytes FE FF give 0xFFFE.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Get64(const uint8_t* p) { return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }

class Reader {
 public:
  Reader(const uint8_t* image, size_t size) : image_(image), size_(size) {}

  HRESULT Read(std::shared_ptr<CompoundEntry>* root) {
    if (size_ < kHeaderSize || std::memcmp(image_, kSignature, sizeof(kSignature)) != 0) return STG_E_INVALIDHEADER;
    uint16_t major = Get16(image_ + kOffMajorVersion);
    uint16_t shift = Get16(image_ + kOffSectorShift);
    if (Get16(image_ + kOffByteOrder) != 0xFFFE || !((major == 3 && shift == 9) || (major == 4 && shift == 12)) ||
        Get16(image_ + kOffMiniSectorShift) != 6 || Get32(image_ + kOffMiniCutoff) != kMiniStreamCutoff)
      return STG_E_INVALIDHEADER;
    sectorSize_ = 1u << shift;
    wide64_ = major == 4;
    sectorCount_ = size_ > sectorSize_
                       ? (size_ - sectorSize_) / sectorSize_ + ((size_ - sectorSize_) % sectorSize_ != 0 ? 1 : 0)
                       : 0;
    HRESULT hr = ReadFat();
    if (FAILED(hr)) return hr;
    std::vector<uint8_t> dir;
    hr = ReadChain(fat_, Get32(image_ + kOffFirstDirSector), UINT64_MAX, false, &dir);
    if (FAILED(hr)) return hr;
    dirCount_ = dir.size() / kDirEntrySize;
    dir_ = std::move(dir);
    if (dirCount_ == 0 || dir_[kEntType] != kTypeRoot) return STG_E_DOCFILECORRUPT;

    // The mini stream and its allocation table.
    uint64_t miniSize = EntrySize(0);
    if (miniSize != 0) {
      hr = ReadChain(fat_, Get32(&dir_[kEntStart]), miniSize, false, &miniStream_);
      if (FAILED(hr)) return hr;
    }
    uint32_t firstMiniFat = Get32(image_ + kOffFirstMiniFatSector);
    if (firstMiniFat != kEndOfChain && firstMiniFat != kFreeSect) {
      std::vector<uint8_t> bytes;
      hr = ReadChain(fat_, firstMiniFat, UINT64_MAX, false, &bytes);
      if (FAILED(hr)) return hr;
      miniFat_.resize(bytes.size() / 4);
      for (size_t i = 0; i < miniFat_.size(); ++i) miniFat_[i] = Get32(&bytes[4 * i]);
    }

    seen_.assign(dirCount_, false);
    seen_[0] = true;
    auto top = std::make_shared<CompoundEntry>();
    top->isStorage = true;
    std::memcpy(&top->clsid, &dir_[kEntClsid], sizeof(CLSID));
    top->stateBits = Get32(&dir_[kEntStateBits]);
    hr = ReadChildren(Get32(&dir_[kEntChild]), top.get(), 0);
    if (FAILED(hr)) return hr;
    *root = std::move(top);
    return S_OK;
  }

 private:
  HRESULT ReadFat() {
    uint32_t fatCount = Get32(image_ + kOffFatSectorCount);
    // Bounds the count before it is multiplied for the reserve below; a file cannot hold more
    // table sectors than sectors.
    if (fatCount > sectorCount_) return STG_E_DOCFILECORRUPT;
    std::vector<uint32_t> fatSectors;
    for (uint32_t i = 0; i < kHeaderDifatCount && fatSectors.size() < fatCount; ++i)
      fatSectors.push_back(Get32(image_ + kOffDifat + 4 * i));
    uint32_t difat = Get32(image_ + kOffFirstDifatSector);
    uint64_t steps = 0;
    // The last number in a DIFAT sector links to the next one, so 512 bytes hold 127 table sector
    // numbers.
    const uint32_t perDifat = sectorSize_ / 4 - 1;
    while (fatSectors.size() < fatCount) {
      // Taking more steps than there are sectors means that the chain loops.
      if (difat > kMaxRegSect || !WholeSector(difat) || ++steps > sectorCount_) return STG_E_DOCFILECORRUPT;
      const uint8_t* p = Sector(difat);
      for (uint32_t k = 0; k < perDifat && fatSectors.size() < fatCount; ++k) fatSectors.push_back(Get32(p + 4 * k));
      difat = Get32(p + sectorSize_ - 4);
    }
    fat_.reserve(static_cast<size_t>(fatCount) * (sectorSize_ / 4));
    for (uint32_t sector : fatSectors) {
      if (!WholeSector(sector)) return STG_E_DOCFILECORRUPT;
      const uint8_t* p = Sector(sector);
      for (uint32_t k = 0; k < sectorSize_ / 4; ++k) fat_.push_back(Get32(p + 4 * k));
    }
    return S_OK;
  }

  const uint8_t* Sector(uint32_t sector) const {
    return image_ + sectorSize_ + static_cast<size_t>(sector) * sectorSize_;
  }
  // The allocation tables are read a whole sector at a time: the last sector
  // of a file cut short does not count for them.
  bool WholeSector(uint32_t sector) const {
    return sectorSize_ + (static_cast<uint64_t>(sector) + 1) * sectorSize_ <= size_;
  }

  // Bytes of the chain from first (of the FAT, or of the mini FAT over the
  // mini stream), cut to limit. The chain must reach limit when one is given.
  HRESULT ReadChain(const std::vector<uint32_t>& table, uint32_t first, uint64_t limit, bool mini,
                    std::vector<uint8_t>* out) {
    out->clear();
    const uint32_t unit = mini ? kMiniSectorSize : sectorSize_;
    const uint64_t units = mini ? miniStream_.size() / kMiniSectorSize : sectorCount_;
    uint32_t sector = first;
    uint64_t steps = 0;
    while (sector != kEndOfChain && out->size() < limit) {
      if (sector >= units || sector >= table.size() || ++steps > units) return STG_E_DOCFILECORRUPT;
      size_t take = unit;
      if (limit != UINT64_MAX && limit - out->size() < take) take = static_cast<size_t>(limit - out->size());
      const uint8_t* from = mini ? &miniStream_[static_cast<size_t>(sector) * kMiniSectorSize] : Sector(sector);
      if (!mini) {
        size_t available = size_ - static_cast<size_t>(from - image_);
        if (take > available) {
          if (limit == UINT64_MAX)
            take = available;
          else
            return STG_E_DOCFILECORRUPT;
        }
      }
      try {
        out->insert(out->end(), from, from + take);
      } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
      }
      sector = table[sector];
    }
    if (limit != UINT64_MAX && out->size() < limit) return STG_E_DOCFILECORRUPT;
    return S_OK;
  }

  uint64_t EntrySize(size_t id) const {
    // Version 3 files count only the low 32 bits, so whatever stands in the high half is ignored.
    uint64_t size = Get64(&dir_[id * kDirEntrySize + kEntSize]);
    return wide64_ ? size : (size & 0xFFFFFFFFu);
  }

  // Walks the sibling tree from id (an explicit stack: a hostile file may
  // have a deep tree) and adds each element to parent.
  HRESULT ReadChildren(uint32_t id, CompoundEntry* parent, int depth) {
    if (depth > 64) return STG_E_DOCFILECORRUPT;
    std::vector<uint32_t> pending;
    if (id != kNoStream) pending.push_back(id);
    while (!pending.empty()) {
      uint32_t current = pending.back();
      pending.pop_back();
      if (current >= dirCount_ || seen_[current]) return STG_E_DOCFILECORRUPT;
      seen_[current] = true;
      const uint8_t* e = &dir_[static_cast<size_t>(current) * kDirEntrySize];
      uint8_t type = e[kEntType];
      uint16_t nameBytes = Get16(e + kEntNameLength);
      if ((type != kTypeStorage && type != kTypeStream) || nameBytes < 2 || nameBytes > 64 || nameBytes % 2 != 0)
        return STG_E_DOCFILECORRUPT;
      auto entry = std::make_shared<CompoundEntry>();
      for (uint16_t c = 0; c + 1 < nameBytes / 2; ++c) entry->name.push_back(static_cast<char16_t>(Get16(e + 2 * c)));
      entry->isStorage = type == kTypeStorage;
      std::memcpy(&entry->clsid, e + kEntClsid, sizeof(CLSID));
      entry->stateBits = Get32(e + kEntStateBits);
      entry->created = {Get32(e + kEntCreated), Get32(e + kEntCreated + 4)};
      entry->modified = {Get32(e + kEntModified), Get32(e + kEntModified + 4)};
      if (entry->isStorage) {
        HRESULT hr = ReadChildren(Get32(e + kEntChild), entry.get(), depth + 1);
        if (FAILED(hr)) return hr;
      } else {
        uint64_t size = EntrySize(current);
        if (size > size_ * 1ull) return STG_E_DOCFILECORRUPT;  // cannot hold more than the file
        if (size != 0) {
          bool mini = size < kMiniStreamCutoff;
          HRESULT hr = ReadChain(mini ? miniFat_ : fat_, Get32(e + kEntStart), size, mini, &entry->data);
          if (FAILED(hr)) return hr;
        }
      }
      parent->Add(std::move(entry));
      uint32_t left = Get32(e + kEntLeft);
      uint32_t right = Get32(e + kEntRight);
      if (left != kNoStream) pending.push_back(left);
      if (right != kNoStream) pending.push_back(right);
    }
    return S_OK;
  }

  const uint8_t* image_;
  size_t size_;
  uint32_t sectorSize_ = kSectorSize;
  bool wide64_ = false;
  uint64_t sectorCount_ = 0;
  std::vector<uint32_t> fat_;
  std::vector<uint32_t> miniFat_;
  std::vector<uint8_t> miniStream_;
  std::vector<uint8_t> dir_;
  size_t dirCount_ = 0;
  std::vector<bool> seen_;
};

}  // namespace

HRESULT ReadCompoundFile(const uint8_t* image, size_t size, std::shared_ptr<CompoundEntry>* root) {
  if (root == nullptr || (image == nullptr && size != 0)) return STG_E_INVALIDPOINTER;
  // Catches failed allocations outside ReadChain, such as those for tables, names and entries.
  try {
    Reader reader(image, size);
    return reader.Read(root);
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
}

}  // namespace vq::storage
