// The front of the image object through which the backup task writes every
// node and stream. The image object is made with the writer and destroyed
// with it; Open and Close bound one task's use of it.
//
// Node and stream handles are 32-bit values; 0 and 0xFFFFFFFF mean "none".
// Every operation answers kind 5 when there is no image object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ExchangeBackup/VQError.h"

class CExchBkImage;
struct ImageParam;

class CBackupWriter {
 public:
  CBackupWriter();
  ~CBackupWriter();
  CBackupWriter(const CBackupWriter&) = delete;
  CBackupWriter& operator=(const CBackupWriter&) = delete;

  // Opens the image with the block and the image callback of the Dravix
  // module (none when it cannot be had). Kind 9 for a null block.
  vq::ErrorCode Open(const ImageParam* param);
  // The child named name of parent (0: the root), or 0 without an image or
  // a name. exists, when given, is set by the image when the parent already
  // received that name in this backup.
  uint32_t AddChildNode(uint32_t parent, const char16_t* name, uint32_t kind, uint32_t* exists);
  // A stream of the node, or 0 without an image (0xFFFFFFFF when the image
  // refuses it).
  uint32_t OpenStream(uint32_t node, uint32_t streamId);
  vq::ErrorCode WriteStream(uint32_t stream, const void* data, uint32_t size);
  // Closes a stream or a node and sets the handle to 0; handles 0 and
  // 0xFFFFFFFF are ignored (result 0). changed, when given, is set by the
  // image: for a stream, non-zero when its bytes differ from the base
  // image's. The result is the image's: closing writes the last block.
  vq::ErrorCode CloseStream(uint32_t* handle, uint32_t* changed);
  // Closes a node without saving it into the image, so that the image
  // holds no trace of it; sets the handle to 0.
  vq::ErrorCode DiscardNode(uint32_t* handle);
  // Opens stream streamId of node, writes the data in one call and closes the
  // stream with changed in every case. Kind 9 for an invalid node or null
  // data, kind 1 when the stream cannot be opened; else the write's result,
  // or the close's when the write succeeded.
  vq::ErrorCode WriteRecord(uint32_t node, uint32_t streamId, const void* data, uint32_t size, uint32_t* changed);
  // Finishes the image when the task's result is 0, else abandons it.
  vq::ErrorCode Close(vq::ErrorCode taskResult);

  // What the node was in the base image of an incremental or differential
  // backup: its children (kind and name) and its stream ids; none without a
  // base, for a new node, or when the image cannot list them.
  struct BaseChild {
    uint32_t kind;
    std::u16string name;
  };
  std::vector<BaseChild> BaseChildren(uint32_t node);
  std::vector<uint32_t> BaseStreams(uint32_t node);

  bool HasImage() const { return image_ != nullptr; }

 private:
  CExchBkImage* image_;
};

// True for the handles that name no node or stream.
inline bool IsNoHandle(uint32_t handle) { return handle == 0 || handle == 0xFFFFFFFFu; }
