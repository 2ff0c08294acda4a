#include "Platform/Storage/CompoundFileWriter.h"

#include "Platform/Storage/CompoundFileFormat.h"

#include <algorithm>
#include <cstring>

namespace vq::storage {
namespace {

using namespace cfb;

// One directory entry in the making. Links are slot indices, and entry is borrowed, so the source
// tree must outlive the slots. The default start and size are already right for an empty stream.
struct DirSlot {
  const CompoundEntry* entry = nullptr;
  uint32_t left = kNoStream;
  uint32_t right = kNoStream;
  uint32_t child = kNoStream;
  uint8_t color = kBlack;
  uint32_t start = kEndOfChain;
  uint64_t size = 0;
  bool inMini = false;
};

// A name upper-cased by ElementNameUpper, held in place. Element names are at most 31
// characters (a longer one is written cut to 31 and ordered by those).
class NameKey {
 public:
  explicit NameKey(std::u16string_view name) : size_(static_cast<uint8_t>(std::min<size_t>(name.size(), kMax))) {
    for (size_t i = 0; i < size_; ++i) units_[i] = ElementNameUpper(name[i]);
  }
  bool operator<(const NameKey& other) const {
    if (size_ != other.size_) return size_ < other.size_;
    return std::u16string_view(units_, size_) < std::u16string_view(other.units_, other.size_);
  }

 private:
  static constexpr size_t kMax = 31;
  uint8_t size_;
  char16_t units_[kMax];
};

class Layout {
 public:
  explicit Layout(const CompoundEntry& root) {
    slots_.reserve(Count(root));
    slots_.push_back(DirSlot{&root});
    AddChildren(0);
  }
  std::vector<DirSlot>& Slots() { return slots_; }

 private:
  void AddChildren(uint32_t parent) {
    const CompoundEntry* storage = slots_[parent].entry;
    // In the order of CompareElementNames (shorter names first, then by
    // upper-cased code units), each name upper-cased once into a key held
    // in place: no allocation per name.
    const auto& children = storage->Children();
    // keys_, order_ and depth_ serve one storage at a time: they are done
    // with before the storages below are laid out.
    std::vector<NameKey>& keys = keys_;
    keys.clear();
    for (const auto& child : children) keys.emplace_back(child->name);
    order_.resize(children.size());
    for (uint32_t i = 0; i < order_.size(); ++i) order_[i] = i;
    std::sort(order_.begin(), order_.end(), [&keys](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
    const std::vector<uint32_t>& order = order_;
    std::vector<uint32_t> ids;
    ids.reserve(order.size());
    for (uint32_t index : order) {
      ids.push_back(static_cast<uint32_t>(slots_.size()));
      slots_.push_back(DirSlot{children[index].get()});
    }
    if (!ids.empty()) {
      std::vector<int>& depth = depth_;
      depth.assign(ids.size(), 0);
      slots_[parent].child = Balance(ids, 0, static_cast<int>(ids.size()) - 1, 0, depth);
      // A tree balanced this way is a valid red-black tree when its deepest
      // level is red and every other level black.
      int maxDepth = *std::max_element(depth.begin(), depth.end());
      for (size_t i = 0; i < ids.size(); ++i)
        slots_[ids[i]].color = (maxDepth > 0 && depth[i] == maxDepth) ? kRed : kBlack;
    }
    for (uint32_t id : ids)
      if (slots_[id].entry->isStorage) AddChildren(id);
  }

  // Makes the middle of ids[lo..hi] the node and builds its subtrees from the two halves, so every
  // level but the deepest is full. An empty range gives kNoStream.
  uint32_t Balance(const std::vector<uint32_t>& ids, int lo, int hi, int level, std::vector<int>& depth) {
    if (lo > hi) return kNoStream;
    int mid = lo + (hi - lo) / 2;
    depth[mid] = level;
    uint32_t node = ids[mid];
    slots_[node].left = Balance(ids, lo, mid - 1, level + 1, depth);
    slots_[node].right = Balance(ids, mid + 1, hi, level + 1, depth);
    return node;
  }

  // The entries of the tree under entry, entry among them.
  static size_t Count(const CompoundEntry& entry) {
    size_t count = 1;
    for (const auto& child : entry.Children()) count += child->isStorage ? Count(*child) : 1;
    return count;
  }

  std::vector<DirSlot> slots_;
  std::vector<NameKey> keys_;
  std::vector<uint32_t> order_;
  std::vector<int> depth_;
};

// Rounds up: 65 bytes in 64-byte units need 2, and 0 bytes need 0.
uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

void Put16(uint8_t* out, size_t at, uint16_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* out, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Copies size bytes to out and clears the rest of the unit-sized pieces
// they take.
void PutPadded(uint8_t* out, const uint8_t* data, size_t size, size_t unit) {
  std::memcpy(out, data, size);
  const size_t padded = static_cast<size_t>(CeilDiv(size, unit) * unit);
  std::memset(out + size, 0, padded - size);
}

}  // namespace

HRESULT WriteCompoundFile(const CompoundEntry& root, const std::function<uint8_t*(size_t)>& place) {
  Layout layout(root);
  std::vector<DirSlot>& slots = layout.Slots();

  // Mini sectors for the small streams, regular sectors for the others.
  uint64_t miniSectors = 0;
  uint64_t bigSectors = 0;
  for (size_t i = 1; i < slots.size(); ++i) {
    DirSlot& slot = slots[i];
    if (slot.entry->isStorage) {
      slot.start = 0;
      continue;
    }
    slot.size = slot.entry->data.size();
    if (slot.size == 0) continue;
    slot.inMini = slot.size < kMiniStreamCutoff;
    if (slot.inMini)
      miniSectors += CeilDiv(slot.size, kMiniSectorSize);
    else
      bigSectors += CeilDiv(slot.size, kSectorSize);
  }
  uint64_t miniStreamBytes = miniSectors * kMiniSectorSize;
  uint64_t miniStreamSectors = CeilDiv(miniStreamBytes, kSectorSize);
  uint64_t miniFatSectors = CeilDiv(miniSectors * 4, kSectorSize);
  uint64_t dirSectors = CeilDiv(slots.size() * kDirEntrySize, kSectorSize);
  uint64_t others = dirSectors + miniFatSectors + miniStreamSectors + bigSectors;
  uint64_t fatSectors = 0;
  uint64_t difatSectors = 0;
  for (;;) {
    uint64_t fat = CeilDiv(others + fatSectors + difatSectors, kSectorSize / 4);
    uint64_t difat = fat > kHeaderDifatCount ? CeilDiv(fat - kHeaderDifatCount, kSectorSize / 4 - 1) : 0;
    if (fat == fatSectors && difat == difatSectors) break;
    fatSectors = fat;
    difatSectors = difat;
  }
  uint64_t totalSectors = fatSectors + difatSectors + others;
  if (totalSectors >= kMaxRegSect || slots.size() >= kMaxRegSect) return STG_E_MEDIUMFULL;
  const uint64_t fileSize = kHeaderSize + totalSectors * kSectorSize;
  if (fileSize > SIZE_MAX / 2) return STG_E_MEDIUMFULL;

  uint8_t* out = place(static_cast<size_t>(fileSize));
  if (out == nullptr) return STG_E_MEDIUMFULL;
  auto sectorAt = [](uint64_t sector) { return static_cast<size_t>(kHeaderSize + sector * kSectorSize); };

  const uint32_t firstDifat = static_cast<uint32_t>(fatSectors);
  const uint32_t firstDir = static_cast<uint32_t>(fatSectors + difatSectors);
  const uint32_t firstMiniFat = firstDir + static_cast<uint32_t>(dirSectors);
  const uint32_t firstMiniStream = firstMiniFat + static_cast<uint32_t>(miniFatSectors);
  uint32_t nextBig = firstMiniStream + static_cast<uint32_t>(miniStreamSectors);

  // The FAT and the mini FAT start free (every byte 0xFF) and get their
  // chains written in place: entry i of a table at its sector run.
  const size_t fatAt = sectorAt(0);
  const size_t miniFatAt = sectorAt(firstMiniFat);
  std::memset(out + fatAt, 0xFF, static_cast<size_t>(fatSectors * kSectorSize));
  std::memset(out + miniFatAt, 0xFF, static_cast<size_t>(miniFatSectors * kSectorSize));
  auto setFat = [&](uint64_t i, uint32_t v) { Put32(out, fatAt + static_cast<size_t>(4 * i), v); };
  auto chain = [&setFat](uint32_t first, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i)
      setFat(first + i, (i + 1 == count) ? kEndOfChain : static_cast<uint32_t>(first + i + 1));
  };
  for (uint32_t i = 0; i < fatSectors; ++i) setFat(i, kFatSect);
  for (uint32_t i = 0; i < difatSectors; ++i) setFat(firstDifat + i, kDifSect);
  chain(firstDir, dirSectors);
  chain(firstMiniFat, miniFatSectors);
  chain(firstMiniStream, miniStreamSectors);

  // Stream contents.
  const size_t miniStreamAt = sectorAt(firstMiniStream);
  uint32_t nextMini = 0;
  for (size_t i = 1; i < slots.size(); ++i) {
    DirSlot& slot = slots[i];
    if (slot.entry->isStorage || slot.size == 0) continue;
    const std::vector<uint8_t>& data = slot.entry->data;
    if (slot.inMini) {
      uint64_t count = CeilDiv(slot.size, kMiniSectorSize);
      slot.start = nextMini;
      for (uint64_t k = 0; k < count; ++k)
        Put32(out, miniFatAt + static_cast<size_t>(4 * (nextMini + k)),
              (k + 1 == count) ? kEndOfChain : static_cast<uint32_t>(nextMini + k + 1));
      PutPadded(out + miniStreamAt + static_cast<size_t>(nextMini) * kMiniSectorSize, data.data(), data.size(),
                kMiniSectorSize);
      nextMini += static_cast<uint32_t>(count);
    } else {
      uint64_t count = CeilDiv(slot.size, kSectorSize);
      slot.start = nextBig;
      chain(nextBig, count);
      PutPadded(out + sectorAt(nextBig), data.data(), data.size(), kSectorSize);
      nextBig += static_cast<uint32_t>(count);
    }
  }
  // The mini stream's last sector past its mini sectors.
  const size_t miniUsed = static_cast<size_t>(miniStreamBytes);
  std::memset(out + miniStreamAt + miniUsed, 0, static_cast<size_t>(miniStreamSectors * kSectorSize) - miniUsed);
  slots[0].start = miniSectors != 0 ? firstMiniStream : kEndOfChain;
  slots[0].size = miniStreamBytes;

  // Directory.
  size_t dirAt = sectorAt(firstDir);
  std::memset(out + dirAt, 0, static_cast<size_t>(dirSectors * kSectorSize));
  for (size_t i = 0; i < dirSectors * (kSectorSize / kDirEntrySize); ++i) {
    size_t at = dirAt + i * kDirEntrySize;
    Put32(out, at + kEntLeft, kNoStream);
    Put32(out, at + kEntRight, kNoStream);
    Put32(out, at + kEntChild, kNoStream);
    if (i >= slots.size()) continue;
    const DirSlot& slot = slots[i];
    const CompoundEntry& entry = *slot.entry;
    const std::u16string_view name =
        i == 0 ? std::u16string_view(u"Root Entry") : std::u16string_view(entry.name).substr(0, 31);
    for (size_t c = 0; c < name.size(); ++c) Put16(out, at + kEntName + 2 * c, name[c]);
    Put16(out, at + kEntNameLength, static_cast<uint16_t>((name.size() + 1) * 2));
    out[at + kEntType] = i == 0 ? kTypeRoot : (entry.isStorage ? kTypeStorage : kTypeStream);
    out[at + kEntColor] = i == 0 ? kBlack : slot.color;
    Put32(out, at + kEntLeft, slot.left);
    Put32(out, at + kEntRight, slot.right);
    Put32(out, at + kEntChild, slot.child);
    if (entry.isStorage) std::memcpy(&out[at + kEntClsid], &entry.clsid, sizeof(CLSID));
    Put32(out, at + kEntStateBits, entry.stateBits);
    if (i != 0 && entry.isStorage) {
      Put32(out, at + kEntCreated, entry.created.dwLowDateTime);
      Put32(out, at + kEntCreated + 4, entry.created.dwHighDateTime);
      Put32(out, at + kEntModified, entry.modified.dwLowDateTime);
      Put32(out, at + kEntModified + 4, entry.modified.dwHighDateTime);
    }
    Put32(out, at + kEntStart, slot.start);
    Put64(out, at + kEntSize, slot.size);
  }

  // Header and DIFAT.
  std::memset(out, 0, kHeaderSize);
  std::memcpy(&out[0], kSignature, sizeof(kSignature));
  Put16(out, kOffMinorVersion, 0x003E);
  Put16(out, kOffMajorVersion, 0x0003);
  Put16(out, kOffByteOrder, 0xFFFE);
  Put16(out, kOffSectorShift, 9);
  Put16(out, kOffMiniSectorShift, 6);
  Put32(out, kOffDirSectorCount, 0);
  Put32(out, kOffFatSectorCount, static_cast<uint32_t>(fatSectors));
  Put32(out, kOffFirstDirSector, firstDir);
  Put32(out, kOffMiniCutoff, kMiniStreamCutoff);
  Put32(out, kOffFirstMiniFatSector, miniFatSectors != 0 ? firstMiniFat : kEndOfChain);
  Put32(out, kOffMiniFatSectorCount, static_cast<uint32_t>(miniFatSectors));
  Put32(out, kOffFirstDifatSector, difatSectors != 0 ? firstDifat : kEndOfChain);
  Put32(out, kOffDifatSectorCount, static_cast<uint32_t>(difatSectors));
  for (uint32_t i = 0; i < kHeaderDifatCount; ++i) Put32(out, kOffDifat + 4 * i, i < fatSectors ? i : kFreeSect);
  uint32_t fatIndex = kHeaderDifatCount;
  for (uint32_t d = 0; d < difatSectors; ++d) {
    size_t at = sectorAt(firstDifat + d);
    for (uint32_t k = 0; k < kSectorSize / 4 - 1; ++k, ++fatIndex)
      Put32(out, at + 4 * k, fatIndex < fatSectors ? fatIndex : kFreeSect);
    Put32(out, at + kSectorSize - 4, d + 1 < difatSectors ? firstDifat + d + 1 : kEndOfChain);
  }
  return S_OK;
}

HRESULT WriteCompoundFile(const CompoundEntry& root, std::vector<uint8_t>* image) {
  if (image == nullptr) return STG_E_INVALIDPOINTER;
  return WriteCompoundFile(root, [image](size_t size) {
    image->resize(size);
    return image->data();
  });
}

}  // namespace vq::storage
