#include "ExchangeBackup/ImageProc/ExchBkImageEx.h"

#include <cstring>
#include <memory>
#include <new>

#include "ExchangeBackup/ImageProc/ByteOrder.h"
#include "ExchangeBackup/ImageProc/ExtentRecord.h"
#include "ExchangeBackup/ImageProc/ImageLog.h"
#include "ExchangeBackup/ImageProc/NetPath.h"

using vq::ErrorCode;

namespace {
const char kFile[] = "ExchBkImageEx.cpp";
const DWORD kMemoryFile = 2;

#define IMAGE_ERROR(kind) VQ_ERROR(vq::kModuleImage, (kind))

}  // namespace

// Exceptions from the constructor stop here and become null, so the caller has to test the result.
CExchBkImage* CreateExchBkImage() {
  try {
    return new CExchBkImageEx();
  } catch (...) {
    return nullptr;
  }
}

// Deleting null does nothing, so the result of a failed CreateExchBkImage may be passed in.
void ReleaseExchBkImage(CExchBkImage* image) { delete image; }

CExchBkImageEx::CExchBkImageEx() = default;

CExchBkImageEx::~CExchBkImageEx() {
  // The pipeline writes into extent tables that the streams and the
  // attribute dictionary hold; let it finish before they go.
  m_volumes.WaitBlocksWritten();
  {
    CritSecGuard guard(&m_lock);
    m_streamHandles.Clear();
    m_nodeHandles.Clear();
  }
  m_root = nullptr;
  m_nodes = nullptr;
  m_baseNodes = nullptr;
  m_dic = nullptr;
  m_baseDic = nullptr;
}

ErrorCode CExchBkImageEx::Open(const ImageParam* param, PFN_IMAGE_CALLBACK callback, void* context) {
  ErrorCode rc = OpenImpl(param, callback, context);
  if (rc != 0) {
    VQ_IMAGE_LOG(rc);
    // With a valid param the failure path runs the full close, which drops half-loaded tables and
    // volumes. With a null param nothing was touched, so nothing is closed.
    if (param != nullptr) CloseInternal(m_cloud ? 0 : 1);
    return rc;
  }
  m_opened = 1;
  return 0;
}

ErrorCode CExchBkImageEx::OpenImpl(const ImageParam* param, PFN_IMAGE_CALLBACK callback, void* context) {
  if (param == nullptr) return IMAGE_ERROR(vq::kErrBadArgument);
  if (m_opened) return IMAGE_ERROR(vq::kErrInconsistent);
  // The callback must be in place before m_volumes.Open, which refuses to open a volume without
  // one.
  ErrorCode rc = m_volumes.SetCallback(callback, context);
  if (rc != 0) return rc;
  const DWORD operation = param->nOperation;
  m_operation = operation;
  // The loaded tables become the ones to be written, not a base, because CopyExtents edits the
  // dictionary in place. No root is created, so node handle 0 finds nothing in this mode.
  if (operation == vq::kImageOpContinueAsFull) {
    rc = m_volumes.Open(param, &m_nodes, &m_dic);
    if (rc != 0) return rc;
    if (!m_nodes || !m_dic) return IMAGE_ERROR(vq::kErrGeneral);
    return 0;
  }
  // For a new full backup both base pointers come back null, and the code below treats that as
  // having no base.
  rc = m_volumes.Open(param, &m_baseNodes, &m_baseDic);
  if (rc != 0) return rc;
  if (vq::IsReadOperation(operation)) {
    // Only the node table is required: an image opened for nodes alone has no dictionary loaded.
    // m_nodes and m_dic stay null when reading, which is how Close knows there is nothing to save.
    if (!m_baseNodes) return IMAGE_ERROR(vq::kErrGeneral);
  } else {
    try {
      m_nodes = new CExchNodeMgr();
      m_dic = new CAttDICMgr();
    } catch (...) {
      return IMAGE_ERROR(vq::kErrOutOfMemory);
    }
    rc = m_nodes->Open(kMemoryFile);
    if (rc != 0) return rc;
    rc = m_dic->Open(kMemoryFile);
    if (rc != 0) return rc;
  }
  try {
    // The root has no parent and sees both tables: the base for old children and the new one for
    // what will be saved.
    m_root = new CExchNode(CRefPtr<CExchNode>(), m_baseNodes, m_nodes);
  } catch (...) {
    return IMAGE_ERROR(vq::kErrOutOfMemory);
  }
  m_root->SetIdentity(vq::kRootKind, u"");
  if (m_baseNodes) {
    // The root is the last record of the node table, so it is found by counting back from the end.
    // The size test comes first because the unsigned subtraction would wrap on a table shorter
    // than one root record.
    const UINT64 size = m_baseNodes->GetSize();
    if (size == vq::kNoOffset) return IMAGE_ERROR(vq::kErrGeneral);
    const UINT64 rootSize = vq::NodeRecordSize(0);
    if (size < rootSize) return IMAGE_ERROR(vq::kErrCodec);
    const UINT64 offset = size - rootSize;
    rc = m_baseNodes->ReadNode(offset, m_root.Get());
    if (rc != 0) return rc;
    // The record at the end must be the root's: no name, the root's kind.
    if (m_root->szName[0] != 0 || m_root->nKind != vq::kRootKind) return IMAGE_ERROR(vq::kErrCodec);
    // What is browsed must be a tree: a table whose nodes share children
    // would be walked once per path, without end.
    if (vq::IsReadOperation(operation)) {
      rc = m_baseNodes->CheckTree(offset);
      if (rc != 0) return rc;
    }
    // This runs after the record and, when reading, the whole tree have been checked, so children
    // are never taken from an unchecked offset.
    rc = m_root->LoadFromBase(offset);
    if (rc != 0) return rc;
  }
  if (operation == vq::kImageOpCreate) m_cloud = IsCloudPath(param->Storage.szPath) ? 1 : 0;
  return 0;
}

ErrorCode CExchBkImageEx::CloseInternal(DWORD keep) {
  m_volumes.WaitBlocksWritten();
  {
    CritSecGuard guard(&m_lock);
    m_streamHandles.Clear();
    m_nodeHandles.Clear();
  }
  ErrorCode rc = m_volumes.Close(keep);
  // Extent tables still waiting for their place in the dictionary refer to
  // it: an abandoned image drops them here, or they would keep it alive.
  if (m_dic) m_dic->Close();
  m_nodes = nullptr;
  m_baseNodes = nullptr;
  m_root = nullptr;
  m_dic = nullptr;
  m_baseDic = nullptr;
  m_opened = 0;
  return rc;
}

ErrorCode CExchBkImageEx::Close(DWORD success) {
  ErrorCode rc = 0;
  bool failed = false;
  if (!m_opened || !success) {
    vq::ImageLogError(u"ImageProc", kFile, __LINE__, 0);
  } else {
    // An image continued with operation 3 is finished by CopyExtents; its
    // close has nothing more to save.
    bool open;
    {
      CritSecGuard guard(&m_lock);
      open = !m_nodeHandles.Empty() || !m_streamHandles.Empty();
    }
    if (open) {
      rc = VQ_IMAGE_FAIL(IMAGE_ERROR(vq::kErrInconsistent));
    } else if (m_dic && m_nodes && m_operation != vq::kImageOpContinueAsFull) {
      if (!m_root) {
        rc = VQ_IMAGE_FAIL(IMAGE_ERROR(vq::kErrInconsistent));
      } else {
        DWORD changed = 0;
        rc = m_root->Save(&changed, 0);
        if (rc == 0 && !changed) rc = IMAGE_ERROR(vq::kErrNoChange);
        if (rc == 0) {
          // Every block written: the extent tables of the last streams get
          // their addresses.
          m_volumes.WaitBlocksWritten();
          rc = m_volumes.GetError();
          if (rc == 0) rc = m_dic->CompletePending();
        }
        if (rc == 0) rc = m_volumes.Finish(m_nodes.Get(), m_dic.Get());
        if (rc != 0) VQ_IMAGE_LOG(rc);
      }
    }
    failed = rc != 0;
  }
  const bool good = m_opened && success && !failed;
  const DWORD keep = (m_cloud && !good) ? 0 : 1;
  const ErrorCode closed = CloseInternal(keep);
  // What a cancelled or failed backup began is not left behind.
  if (!good) m_volumes.RemoveBegunVolumes();
  if (success && !failed) rc = closed;
  return rc;
}

ErrorCode CExchBkImageEx::GetParam(ImageParam* param) {
  if (param == nullptr) return VQ_IMAGE_FAIL(IMAGE_ERROR(vq::kErrBadArgument));
  return m_volumes.GetParam(param);
}

DWORD CExchBkImageEx::Register(const CRefPtr<CExchNode>& node) {
  CritSecGuard guard(&m_lock);
  DWORD handle = ++m_counter;
  if (handle == vq::kInvalidHandle) handle = ++m_counter;
  try {
    m_nodeHandles.Put(handle, node);
  } catch (...) {
    return vq::kInvalidHandle;
  }
  return handle;
}

DWORD CExchBkImageEx::Register(const CRefPtr<CExchNodeAttr>& stream) {
  CritSecGuard guard(&m_lock);
  DWORD handle = ++m_counter;
  if (handle == vq::kInvalidHandle) handle = ++m_counter;
  try {
    m_streamHandles.Put(handle, stream);
  } catch (...) {
    return vq::kInvalidHandle;
  }
  return handle;
}

CRefPtr<CExchNode> CExchBkImageEx::FindNode(DWORD handle) {
  if (handle == vq::kRootHandle) return m_root;
  CritSecGuard guard(&m_lock);
  return m_nodeHandles.Find(handle);
}

CRefPtr<CExchNodeAttr> CExchBkImageEx::FindStream(DWORD handle) {
  CritSecGuard guard(&m_lock);
  return m_streamHandles.Find(handle);
}

// Failures of every kind come back as kInvalidHandle without an error code. A successful call
// registers a new handle, which must be closed before the image is.
DWORD CExchBkImageEx::AddChildNode(DWORD parent, const WCHAR* name, DWORD kind, DWORD* exists) {
  if (exists) *exists = 0;
  if (parent == vq::kInvalidHandle) return vq::kInvalidHandle;
  CRefPtr<CExchNode> node = FindNode(parent);
  if (!node) return vq::kInvalidHandle;
  CRefPtr<CExchNode> child;
  if (node->AddChild(&child, name, kind, exists) != 0 || !child) return vq::kInvalidHandle;
  return Register(child);
}

// The position in the listing is kept by the node, not by the handle; ResetChildNodes sets it
// back.
ErrorCode CExchBkImageEx::GetChildNodes(DWORD handle, ExchNodeEntry* entries, DWORD* count) {
  if (handle == vq::kInvalidHandle || count == nullptr) return VQ_IMAGE_FAIL(IMAGE_ERROR(vq::kErrBadArgument));
  CRefPtr<CExchNode> node = FindNode(handle);
  if (!node) return VQ_IMAGE_FAIL(IMAGE_ERROR(vq::kErrBadArgument));
  return node->GetChildNodes(entries, count);
}

ErrorCode CExchBkImageEx::ResetChildNodes(DWORD handle) {
  if (handle == vq::kInvalidHandle) return VQ_IMAGE_FAIL(IMAGE_ERROR(vq::kErrBadArgument));
  CRefPtr<CExchNode> node = FindNode(handle);
  if (!node) return VQ_IMAGE_FAIL(IMAGE_ERROR(vq::kErrBadArgument));
  node->ResetChildCursor();
  return 0;
}

ErrorCode CExchBkImageEx::GetNodeStreams(DWORD handle, ExchStreamEntry* entries, DWORD* count) {
  if (handle == vq::kInvalidHandle || count == nullptr) return VQ_IMAGE_FAIL(IMAGE_ERROR(vq::kErrBadArgument));
  CRefPtr<CExchNode> node = FindNode(handle);
  if (!node) return VQ_IMAGE_FAIL(IMAGE_ERROR(vq::kErrBadArgument));
  return node->GetNodeStreams(entries, count);
}

ErrorCode CExchBkImageEx::ResetNodeStreams(DWORD handle) {
  if (handle == vq::kInvalidHandle) return VQ_IMAGE_FAIL(IMAGE_ERROR(vq::kErrBadArgument));
  CRefPtr<CExchNode> node = FindNode(handle);
  if (!node) return VQ_IMAGE_FAIL(IMAGE_ERROR(vq::kErrBadArgument));
  node->ResetStreamCursor();
  return 0;
}

// The stream gets both dictionaries, and either may be null: m_baseDic for a new full backup,
// m_dic when reading.
DWORD CExchBkImageEx::OpenStream(DWORD handle, DWORD streamId) {
  if (handle == vq::kInvalidHandle) return vq::kInvalidHandle;
  CRefPtr<CExchNode> node = FindNode(handle);
  if (!node) return vq::kInvalidHandle;
  CRefPtr<CExchNodeAttr> stream;
  if (node->OpenStream(&stream, &m_volumes, streamId, m_baseDic, m_dic) != 0 || !stream) return vq::kInvalidHandle;
  return Register(stream);
}

ErrorCode CExchBkImageEx::SeekStream(DWORD handle, UINT64 offset, DWORD origin, UINT64* position) {
  CRefPtr<CExchNodeAttr> stream = FindStream(handle);
  if (!stream) return VQ_IMAGE_FAIL(IMAGE_ERROR(vq::kErrBadArgument));
  return stream->Seek(offset, origin, position);
}

// The lock covers the lookup and not the transfer, so a slow read does not hold up other handles.
ErrorCode CExchBkImageEx::ReadStream(DWORD handle, void* buffer, DWORD length, DWORD* read) {
  CRefPtr<CExchNodeAttr> stream = FindStream(handle);
  if (!stream) return VQ_IMAGE_FAIL(IMAGE_ERROR(vq::kErrBadArgument));
  return stream->Read(buffer, length, read);
}

ErrorCode CExchBkImageEx::WriteStream(DWORD handle, const void* data, DWORD length) {
  CRefPtr<CExchNodeAttr> stream = FindStream(handle);
  if (!stream) return VQ_IMAGE_FAIL(IMAGE_ERROR(vq::kErrBadArgument));
  return stream->Write(data, length);
}

ErrorCode CExchBkImageEx::VisitStreamBlocks(DWORD handle, VisitBlockCallback callback, void* argument) {
  CRefPtr<CExchNodeAttr> stream = FindStream(handle);
  if (!stream) return VQ_IMAGE_FAIL(IMAGE_ERROR(vq::kErrBadArgument));
  // The counter is passed by address and belongs to the image, so it carries on from one stream to
  // the next until SetContextValue clears it.
  return stream->VisitBlocks(callback, argument, m_interval, &m_verifyCounter);
}

ErrorCode CExchBkImageEx::VisitStreamBlocksOnce(DWORD handle, CheckedBlocks* checked, VisitBlockCallback callback,
                                                void* argument) {
  CRefPtr<CExchNodeAttr> stream = FindStream(handle);
  if (!stream || checked == nullptr) return VQ_IMAGE_FAIL(IMAGE_ERROR(vq::kErrBadArgument));
  return stream->VisitBlocks(callback, argument, m_interval, &m_verifyCounter, checked);
}

ErrorCode CExchBkImageEx::CloseStream(DWORD handle, DWORD* changed, DWORD skip) {
  if (changed) *changed = 0;
  CritSecGuard guard(&m_lock);
  CRefPtr<CExchNodeAttr> stream;
  if (m_streamHandles.Take(handle, &stream)) return stream->Close(changed, skip);
  CRefPtr<CExchNode> node;
  if (m_nodeHandles.Take(handle, &node)) return node->Save(changed, skip);
  return VQ_IMAGE_FAIL(IMAGE_ERROR(vq::kErrBadArgument));
}

// Gives the number of whole records plus one: ten records give 11 and an empty dictionary gives 1.
// An image opened for reading has no m_dic and fails here.
ErrorCode CExchBkImageEx::GetExtentRecordCount(UINT64* count) {
  if (count == nullptr) return VQ_IMAGE_FAIL(IMAGE_ERROR(vq::kErrBadArgument));
  if (!m_dic) return VQ_IMAGE_FAIL(IMAGE_ERROR(vq::kErrGeneral));
  const UINT64 size = m_dic->GetSize();
  if (size == vq::kNoOffset) return VQ_IMAGE_FAIL(IMAGE_ERROR(vq::kErrGeneral));
  *count = size / ExtentRecord::kSize + 1;
  return 0;
}

// Reads each block at its old address, writes it unchanged into a new volume and puts the new
// address in its record. Blocks stay encoded throughout, so nothing is decompressed or decrypted.
ErrorCode CExchBkImageEx::CopyExtents(void* argument, CopyExtentCallback callback) {
  if (argument == nullptr || callback == nullptr) return VQ_IMAGE_FAIL(IMAGE_ERROR(vq::kErrBadArgument));
  if (!m_dic) return VQ_IMAGE_FAIL(IMAGE_ERROR(vq::kErrGeneral));
  const UINT64 size = m_dic->GetSize();
  if (size == 0 || size == vq::kNoOffset) return VQ_IMAGE_FAIL(IMAGE_ERROR(vq::kErrInconsistent));
  std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[0x50000]);
  if (!block) return VQ_IMAGE_FAIL(IMAGE_ERROR(vq::kErrOutOfMemory));
  // The inner loop handles whole records and the offset then advances by the full read, so this
  // size must be a multiple of ExtentRecord::kSize or a record would be split between two chunks.
  const DWORD kChunk = 0x1400;
  BYTE chunk[kChunk];
  UINT64 offset = 0;
  for (;;) {
    DWORD got = 0;
    ErrorCode rc = m_dic->Read(offset, chunk, kChunk, &got);
    if (rc != 0) return rc;
    if (got == 0) break;
    for (DWORD at = 0; at + ExtentRecord::kSize <= got; at += ExtentRecord::kSize) {
      BYTE* record = chunk + at;
      const DWORD length = vq::LoadU32(record + ExtentRecord::kOffLength);
      const UINT64 address = vq::LoadU64(record + ExtentRecord::kOffAddress);
      // A zero or oversized length can only come from a damaged dictionary, and it would also
      // decide how much is read into the fixed buffer.
      if (length == 0 || length > CExchImgVolMgr::kPieceSize) return VQ_IMAGE_FAIL(IMAGE_ERROR(vq::kErrCodec));
      DWORD read = 0;
      rc = m_volumes.ReadBlockRaw(address, length, block.get(), &read);
      if (rc != 0) return rc;
      // A volume that ends inside the block (a truncated file) must not give
      // a shorter block to the new chain.
      if (read != m_volumes.StoredLength(length)) return VQ_IMAGE_FAIL(IMAGE_ERROR(vq::kErrCodec));
      // The record serves as the tag, so the new address is stored straight into the chunk. The
      // old address was taken out above, before this overwrites it.
      rc = m_volumes.WriteBlockSync(record, block.get(), read);
      if (rc != 0) return rc;
      // A nonzero answer stops the copy and is returned as it is; Finish is then not reached.
      const DWORD result = callback(argument, 1, 0);
      if (result != 0) return result;
    }
    UINT64 back = offset;
    DWORD written = 0;
    // Puts the changed records back at the offset they were read from. FALSE and the offset make
    // this an overwrite rather than an addition.
    rc = m_dic->Write(chunk, got, &written, &back, FALSE);
    if (rc != 0) return rc;
    offset += got;
  }
  return m_volumes.Finish(m_nodes.Get(), m_dic.Get());
}

// Changing the interval also restarts the count, so the next visit begins a fresh one.
void CExchBkImageEx::SetContextValue(DWORD value) {
  m_interval = value;
  m_verifyCounter = 0;
}
