// CExchBkImage: the image object through which a backup writes an image and
// through which an image set is browsed and read back.
//
// Writing: Open with an ImageParam block (nOperation 0), AddChildNode under
// the root (handle 0), OpenStream / WriteStream / CloseStream for every
// stream, CloseStream for every node (children before parents), then
// Close(1). Close returns kind 39 when an incremental or differential backup
// changed nothing (no file is written then).
//
// Reading: Open with nOperation 1 (or 2, without the attribute dictionary)
// and the path of the chain's last volume; GetChildNodes / GetNodeStreams
// list what a node holds; AddChildNode with a listed name and kind opens that
// child; OpenStream, SeekStream, ReadStream and VisitStreamBlocks read a
// stream, every block checked against its CRC-64.
//
// Handles: 0 is the root; other handles count 1, 2, 3, ... across nodes and
// streams; 0xFFFFFFFF is never valid. CloseStream closes either kind.
#pragma once

#include "ExchangeBackup/ImageProc/ExchNode.h"
#include "ExchangeBackup/ImageProc/ExchNodeAttr.h"
#include "ExchangeBackup/ImageProc/ImageCallback.h"
#include "ExchangeBackup/ImageProc/ImageParam.h"
#include "ExchangeBackup/VQError.h"
#include "Platform/Win32/WinTypes.h"

namespace vq {
constexpr DWORD kInvalidHandle = 0xFFFFFFFFu;
constexpr DWORD kRootHandle = 0;
}  // namespace vq

// Called per block by CExchBkImage::CopyExtents: (argument, 1, 0); a non-zero
// result stops the copy with that result.
typedef DWORD (*CopyExtentCallback)(void* argument, DWORD blocks, DWORD reserved);

class CExchBkImage {
 public:
  virtual vq::ErrorCode Open(const ImageParam* param, PFN_IMAGE_CALLBACK callback, void* context) = 0;
  virtual vq::ErrorCode Close(DWORD success) = 0;
  virtual vq::ErrorCode GetParam(ImageParam* param) = 0;
  virtual DWORD AddChildNode(DWORD parent, const WCHAR* name, DWORD kind, DWORD* exists) = 0;
  virtual vq::ErrorCode GetChildNodes(DWORD node, ExchNodeEntry* entries, DWORD* count) = 0;
  virtual vq::ErrorCode ResetChildNodes(DWORD node) = 0;
  virtual vq::ErrorCode GetNodeStreams(DWORD node, ExchStreamEntry* entries, DWORD* count) = 0;
  virtual vq::ErrorCode ResetNodeStreams(DWORD node) = 0;
  virtual DWORD OpenStream(DWORD node, DWORD streamId) = 0;
  virtual vq::ErrorCode SeekStream(DWORD stream, UINT64 offset, DWORD origin, UINT64* position) = 0;
  virtual vq::ErrorCode ReadStream(DWORD stream, void* buffer, DWORD length, DWORD* read) = 0;
  virtual vq::ErrorCode WriteStream(DWORD stream, const void* data, DWORD length) = 0;
  virtual vq::ErrorCode VisitStreamBlocks(DWORD stream, VisitBlockCallback callback, void* argument) = 0;
  virtual vq::ErrorCode CloseStream(DWORD handle, DWORD* changed, DWORD skip) = 0;
  virtual vq::ErrorCode GetExtentRecordCount(UINT64* count) = 0;
  virtual vq::ErrorCode CopyExtents(void* argument, CopyExtentCallback callback) = 0;
  virtual void SetContextValue(DWORD value) = 0;
  virtual ~CExchBkImage() = default;
};

// A new image object (closed), or null when it cannot be made.
CExchBkImage* CreateExchBkImage();
// Destroys an image object; null is ignored.
void ReleaseExchBkImage(CExchBkImage* image);
