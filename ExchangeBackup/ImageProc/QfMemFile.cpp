#include "ExchangeBackup/ImageProc/QfMemFile.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "ExchangeBackup/ImageProc/ImageLog.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/SystemPaths.h"
#include "Platform/Win32/VirtualMemory.h"

using vq::ErrorCode;

// In a destructor the call resolves to this class's Close; after an earlier Close the block list
// is empty, so nothing is freed twice.
CQfMemFile::~CQfMemFile() { Close(); }

namespace {

// A new temporary file, already unnamed; null when none can be made.
HANDLE CreateUnnamedTemporary() {
  static std::atomic<unsigned> counter{0};
  char16_t folder[MAX_PATH];
  const DWORD n = GetTempPathW(MAX_PATH, folder);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof(name), "vqmem-%p-%u.tmp", static_cast<void*>(&counter), counter.fetch_add(1));
    std::u16string path(folder, n);
    for (const char* c = name; *c; ++c) path.push_back(static_cast<char16_t>(*c));
    HANDLE h =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) continue;
    if (!DeleteFileW(path.c_str())) {
      CloseHandle(h);
      return nullptr;  // a file that would outlive the process is not used
    }
    return h;
  }
  return nullptr;
}

}  // namespace

ErrorCode CQfMemFile::SpillIo(const void* source, void* target, uint64_t at, uint32_t length) {
  const bool write = source != nullptr;
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(at);
  if (!SetFilePointerEx(m_spill, to, nullptr, FILE_BEGIN))
    return VQ_IMAGE_FAIL_SYSTEM(VQ_ERROR(vq::kModuleImage, vq::kErrFileSeek), GetLastError());
  const uint8_t* from = static_cast<const uint8_t*>(source);
  uint8_t* into = static_cast<uint8_t*>(target);
  while (length > 0) {
    DWORD done = 0;
    const BOOL ok =
        write ? WriteFile(m_spill, from, length, &done, nullptr) : ReadFile(m_spill, into, length, &done, nullptr);
    if (!ok || done == 0) {
      const uint32_t kind = write ? vq::kErrFileWrite : vq::kErrFileRead;
      return VQ_IMAGE_FAIL_SYSTEM(VQ_ERROR(vq::kModuleImage, kind), ok ? 0 : GetLastError());
    }
    if (write) {
      from += done;
    } else {
      into += done;
    }
    length -= done;
  }
  return 0;
}

ErrorCode CQfMemFile::ReadSpilled(void* target, uint64_t at, uint32_t length) {
  uint8_t* into = static_cast<uint8_t*>(target);
  while (length > 0) {
    const uint64_t index = at / kPageSize;
    const uint32_t offset = static_cast<uint32_t>(at % kPageSize);
    Page* page = nullptr;
    Page* oldest = &m_pages[0];
    for (Page& p : m_pages) {
      if (p.index == index) page = &p;
      if (p.lastUse < oldest->lastUse) oldest = &p;
    }
    if (page == nullptr) {
      // The page lies inside a block that moved out whole.
      page = oldest;
      page->index = ~0ull;
      try {
        page->bytes.resize(kPageSize);
      } catch (...) {
        return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrOutOfMemory));
      }
      ErrorCode rc = SpillIo(nullptr, page->bytes.data(), index * kPageSize, kPageSize);
      if (rc != 0) return rc;
      page->index = index;
    }
    page->lastUse = ++m_useCount;
    uint32_t n = kPageSize - offset;
    if (n > length) n = length;
    std::memcpy(into, page->bytes.data() + offset, n);
    into += n;
    at += n;
    length -= n;
  }
  return 0;
}

ErrorCode CQfMemFile::WriteSpilled(const void* source, uint64_t at, uint32_t length) {
  ErrorCode rc = SpillIo(source, nullptr, at, length);
  for (Page& p : m_pages) {
    if (p.index == ~0ull) continue;
    const uint64_t start = p.index * kPageSize;
    const uint64_t from = std::max(start, at);
    const uint64_t to = std::min(start + kPageSize, at + length);
    if (from >= to) continue;
    if (rc != 0) {
      p.index = ~0ull;  // the file may hold part of the write
      continue;
    }
    std::memcpy(p.bytes.data() + (from - start), static_cast<const uint8_t*>(source) + (from - at), to - from);
  }
  return rc;
}

void CQfMemFile::DropPages() {
  for (Page& p : m_pages) p = Page();
  m_useCount = 0;
}

uint8_t* CQfMemFile::MoveOldestOut() {
  if (m_noSpill || m_blocks.size() - m_firstResident < kResidentBlocks) return nullptr;
  if (m_spill == nullptr) {
    m_spill = CreateUnnamedTemporary();
    if (m_spill == nullptr) {
      m_noSpill = true;
      return nullptr;
    }
  }
  uint8_t* block = m_blocks[m_firstResident];
  if (SpillIo(block, nullptr, static_cast<uint64_t>(m_firstResident) * kBlockSize, kBlockSize) != 0) {
    m_noSpill = true;  // the block stays where it is
    return nullptr;
  }
  m_blocks[m_firstResident] = nullptr;
  ++m_firstResident;
  return block;
}

ErrorCode CQfMemFile::AddBlock() {
  uint8_t* block = MoveOldestOut();
  if (block == nullptr) {
    block = static_cast<uint8_t*>(VirtualAlloc(nullptr, kBlockSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (block == nullptr) return VQ_IMAGE_FAIL_SYSTEM(VQ_ERROR(vq::kModuleImage, vq::kErrOutOfMemory), GetLastError());
  }
  try {
    m_blocks.push_back(block);
  } catch (...) {
    VirtualFree(block, 0, MEM_RELEASE);
    return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrOutOfMemory));
  }
  return 0;
}

ErrorCode CQfMemFile::Write(const void* buffer, DWORD length, DWORD* written) {
  if (buffer == nullptr || length == 0) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument));
  if (written != nullptr) *written = 0;
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  DWORD done = 0;
  while (done < length) {
    uint64_t index = m_position / kBlockSize;
    uint32_t offset = static_cast<uint32_t>(m_position % kBlockSize);
    while (m_blocks.size() <= index) {
      ErrorCode rc = AddBlock();
      if (rc != 0) {
        if (m_position > m_size) m_size = m_position;
        return rc;
      }
    }
    uint32_t n = kBlockSize - offset;
    if (n > length - done) n = length - done;
    if (m_blocks[index] != nullptr) {
      std::memcpy(m_blocks[index] + offset, in + done, n);
    } else {
      ErrorCode rc = WriteSpilled(in + done, m_position, n);
      if (rc != 0) {
        if (m_position > m_size) m_size = m_position;
        return rc;
      }
    }
    done += n;
    m_position += n;
    if (written != nullptr) *written = done;
  }
  if (m_position > m_size) m_size = m_position;
  return 0;
}

ErrorCode CQfMemFile::Read(void* buffer, DWORD length, DWORD* read) {
  if (buffer == nullptr || length == 0) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument));
  if (read != nullptr) *read = 0;
  uint64_t available = m_position < m_size ? m_size - m_position : 0;
  DWORD want = available < length ? static_cast<DWORD>(available) : length;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  DWORD done = 0;
  while (done < want) {
    uint64_t index = m_position / kBlockSize;
    uint32_t offset = static_cast<uint32_t>(m_position % kBlockSize);
    if (index >= m_blocks.size()) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument));
    uint32_t n = kBlockSize - offset;
    if (n > want - done) n = want - done;
    if (m_blocks[index] != nullptr) {
      std::memcpy(out + done, m_blocks[index] + offset, n);
    } else {
      ErrorCode rc = ReadSpilled(out + done, m_position, n);
      if (rc != 0) return rc;
    }
    done += n;
    m_position += n;
    if (read != nullptr) *read = done;
  }
  return 0;
}

ErrorCode CQfMemFile::Seek(DWORD offsetLow, LONG offsetHigh, DWORD method) {
  int64_t offset = vq::SeekOffsetOf(offsetLow, offsetHigh);
  int64_t base;
  switch (method) {
    case 0: base = 0; break;
    case 1: base = static_cast<int64_t>(m_position); break;
    case 2: base = static_cast<int64_t>(m_size); break;
    default:
      base = 0;
      offset = 0;
      break;
  }
  // Computed without overflow: the target must lie in [0, size].
  bool before = offset < 0 && static_cast<uint64_t>(-(offset + 1)) + 1 > static_cast<uint64_t>(base);
  bool beyond = offset > 0 && static_cast<uint64_t>(offset) > m_size - static_cast<uint64_t>(base);
  if (before || beyond) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument));
  m_position = static_cast<uint64_t>(base + offset);
  return 0;
}

ErrorCode CQfMemFile::Close() {
  for (uint8_t* block : m_blocks) {
    if (block != nullptr) VirtualFree(block, 0, MEM_RELEASE);
  }
  m_blocks.clear();
  m_firstResident = 0;
  if (m_spill != nullptr) CloseHandle(m_spill);
  m_spill = nullptr;
  m_noSpill = false;
  DropPages();
  m_position = 0;
  m_size = 0;
  return 0;
}
