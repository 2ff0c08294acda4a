#include "Platform/Mapi/MapiAlloc.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Each block starts with this header; blocks of MAPIAllocateMore hang in a
// list from their root block and go with it.
struct alignas(16) BlockHeader {
  // The struct's alignment makes its size a multiple of 16, so the buffer after it is as well
  // aligned for 16 bytes as the header.
  BlockHeader* nextChild;
  size_t size;
};

std::atomic<long> g_allocationsLeft{-1};
std::atomic<bool> g_mallocMissing{false};

bool AllocationAllowed() {
  long left = g_allocationsLeft.load();
  while (left >= 0) {
    if (left == 0) return false;
    // A failed exchange reloads left, so the loop tests the fresh value. From 2, two calls pass (2
    // to 1, 1 to 0) and the third is refused.
    if (g_allocationsLeft.compare_exchange_weak(left, left - 1)) return true;
  }
  return true;
}

BlockHeader* NewBlock(ULONG size, bool cleared) {
  if (!AllocationAllowed()) return nullptr;
  void* raw = cleared ? std::calloc(1, sizeof(BlockHeader) + size) : std::malloc(sizeof(BlockHeader) + size);
  if (raw == nullptr) return nullptr;
  BlockHeader* header = static_cast<BlockHeader*>(raw);
  header->nextChild = nullptr;
  header->size = size;
  return header;
}

BlockHeader* HeaderOf(void* buffer) { return static_cast<BlockHeader*>(buffer) - 1; }

HRESULT AllocateRoot(ULONG size, bool cleared, void** buffer) {
  if (buffer == nullptr) return MAPI_E_INVALID_PARAMETER;
  *buffer = nullptr;
  BlockHeader* header = NewBlock(size, cleared);
  if (header == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
  *buffer = header + 1;
  return S_OK;
}

// The process's task allocator over the C heap.
class DefaultMalloc final : public IMalloc {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMalloc) {
      *object = static_cast<IMalloc*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The object is a static that no count deletes, so the returned count is constant.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  // Plain heap memory without a BlockHeader: such a block must go back through Free, not
  // MAPIFreeBuffer.
  void* Alloc(size_t size) override { return std::malloc(size); }
  void* Realloc(void* block, size_t size) override { return std::realloc(block, size); }
  void Free(void* block) override { std::free(block); }
  size_t GetSize(void*) override { return static_cast<size_t>(-1); }
  int DidAlloc(void*) override { return -1; }
  void HeapMinimize() override {}
};

}  // namespace

const IID IID_IMAPIProp = {0x00020303, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IMAPITable = {0x00020301, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IMessage = {0x00020307, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IAttachment = {0x00020308, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IMAPIContainer = {0x0002030B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IMAPIFolder = {0x0002030C, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IMalloc = {0x00000002, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

HRESULT MAPIAllocateBuffer(ULONG size, void** buffer) { return AllocateRoot(size, true, buffer); }

HRESULT MAPIAllocateMore(ULONG size, void* parent, void** buffer) {
  if (buffer == nullptr || parent == nullptr) return MAPI_E_INVALID_PARAMETER;
  *buffer = nullptr;
  BlockHeader* header = NewBlock(size, true);
  if (header == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
  BlockHeader* root = HeaderOf(parent);
  header->nextChild = root->nextChild;
  root->nextChild = header;
  *buffer = header + 1;
  return S_OK;
}

ULONG MAPIFreeBuffer(void* buffer) {
  if (buffer == nullptr) return 0;
  BlockHeader* root = HeaderOf(buffer);
  BlockHeader* child = root->nextChild;
  while (child != nullptr) {
    // Read before the free, since the link lives inside the block being released.
    BlockHeader* next = child->nextChild;
    std::free(child);
    child = next;
  }
  std::free(root);
  return 0;
}

void FreeProws(LPSRowSet rows) {
  if (rows == nullptr) return;
  // The values go first because their pointers are stored in the set; a null lpProps is harmless.
  for (ULONG i = 0; i < rows->cRows; ++i) MAPIFreeBuffer(rows->aRow[i].lpProps);
  MAPIFreeBuffer(rows);
}

LPMALLOC MAPIGetDefaultMalloc() {
  static DefaultMalloc allocator;
  if (g_mallocMissing.load()) return nullptr;
  return &allocator;
}

namespace vq::mapi {

HRESULT AllocateUncleared(ULONG size, void** buffer) { return AllocateRoot(size, false, buffer); }

void FailAllocationsAfter(long allowed) { g_allocationsLeft.store(allowed < 0 ? -1 : allowed); }

void SetDefaultMallocMissing(bool missing) { g_mallocMissing.store(missing); }

}  // namespace vq::mapi
