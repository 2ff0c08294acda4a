// CExchBkImageEx: the implementation of CExchBkImage.
//
// It owns the volume set, the node tables and attribute dictionaries (the
// base's, or those of the image opened for reading, and the ones being
// written), the root node, and the registry that turns nodes and streams
// into 32-bit handles.
#pragma once

#include "ExchangeBackup/ImageProc/CritSecLock.h"
#include "ExchangeBackup/ImageProc/ExchBkImage.h"
#include "ExchangeBackup/ImageProc/ExchImgVolMgr.h"
#include "ExchangeBackup/ImageProc/HandleTable.h"

class CExchBkImageEx : public CExchBkImage {
 public:
  CExchBkImageEx();
  ~CExchBkImageEx() override;

  vq::ErrorCode Open(const ImageParam* param, PFN_IMAGE_CALLBACK callback, void* context) override;
  vq::ErrorCode Close(DWORD success) override;
  vq::ErrorCode GetParam(ImageParam* param) override;
  DWORD AddChildNode(DWORD parent, const WCHAR* name, DWORD kind, DWORD* exists) override;
  vq::ErrorCode GetChildNodes(DWORD node, ExchNodeEntry* entries, DWORD* count) override;
  vq::ErrorCode ResetChildNodes(DWORD node) override;
  vq::ErrorCode GetNodeStreams(DWORD node, ExchStreamEntry* entries, DWORD* count) override;
  vq::ErrorCode ResetNodeStreams(DWORD node) override;
  DWORD OpenStream(DWORD node, DWORD streamId) override;
  vq::ErrorCode SeekStream(DWORD stream, UINT64 offset, DWORD origin, UINT64* position) override;
  vq::ErrorCode ReadStream(DWORD stream, void* buffer, DWORD length, DWORD* read) override;
  vq::ErrorCode WriteStream(DWORD stream, const void* data, DWORD length) override;
  vq::ErrorCode VisitStreamBlocks(DWORD stream, VisitBlockCallback callback, void* argument) override;
  vq::ErrorCode CloseStream(DWORD handle, DWORD* changed, DWORD skip) override;
  vq::ErrorCode GetExtentRecordCount(UINT64* count) override;
  vq::ErrorCode CopyExtents(void* argument, CopyExtentCallback callback) override;
  void SetContextValue(DWORD value) override;

  // Read side, for walks over several backups of one chain:
  // VisitStreamBlocks passing over the blocks already in `checked` and
  // adding those it checks, so each stored block is read once.
  vq::ErrorCode VisitStreamBlocksOnce(DWORD stream, CheckedBlocks* checked, VisitBlockCallback callback,
                                      void* argument);

 private:
  vq::ErrorCode OpenImpl(const ImageParam* param, PFN_IMAGE_CALLBACK callback, void* context);
  vq::ErrorCode CloseInternal(DWORD keep);
  DWORD Register(const CRefPtr<CExchNode>& node);
  DWORD Register(const CRefPtr<CExchNodeAttr>& stream);
  // The node of a handle (0 = root), null when unknown.
  CRefPtr<CExchNode> FindNode(DWORD handle);
  CRefPtr<CExchNodeAttr> FindStream(DWORD handle);

  CExchImgVolMgr m_volumes;
  CRefPtr<CExchNodeMgr> m_baseNodes;
  CRefPtr<CExchNodeMgr> m_nodes;
  CRefPtr<CAttDICMgr> m_baseDic;
  CRefPtr<CAttDICMgr> m_dic;
  CRefPtr<CExchNode> m_root;
  CHandleTable<CRefPtr<CExchNode>> m_nodeHandles;
  CHandleTable<CRefPtr<CExchNodeAttr>> m_streamHandles;
  DWORD m_counter = 0;
  CritSecLock m_lock;
  DWORD m_opened = 0;
  DWORD m_operation = 0;
  DWORD m_cloud = 0;
  DWORD m_interval = 0;
  DWORD m_verifyCounter = 0;
};
