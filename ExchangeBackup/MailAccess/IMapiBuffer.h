// A byte buffer addressed by 64-bit offsets that carries one message's .msg
// content from the mail layer to the image writer: in memory (a byte array
// over the reused .msg block, or a pooled memory buffer) or in a swap file.
//
// Every call answers a Result.
#pragma once

#include <cstdint>

class MapiBufferImpl;

class IMapiBuffer {
 public:
  enum Result {
    kBufferDone = 0,
    kBufferNone = -1,        // no implementation, no store, or a fault
    kBufferShort = -2,       // a short transfer, a range beyond the size, or no memory
    kBufferNoSwapFile = -3,  // the swap file cannot be created
  };

  // A buffer with its own implementation.
  IMapiBuffer();
  // Empties the buffer, then deletes the implementation.
  virtual ~IMapiBuffer();
  IMapiBuffer(const IMapiBuffer&) = delete;
  IMapiBuffer& operator=(const IMapiBuffer&) = delete;

  // Empties the buffer (the recorded size stays); 0.
  virtual int ReleaseRef();
  virtual int SetSize(uint64_t size);
  virtual int GetSize(uint64_t* size);
  virtual int ReadAt(uint64_t offset, void* data, uint32_t length, uint32_t* count);
  virtual int WriteAt(uint64_t offset, const void* data, uint32_t length, uint32_t* count);
  // Adopts a file as the content.
  virtual int SetSwapFilePath(const char16_t* path);
  // Opens an existing file as the content, shared for reading.
  virtual int LoadFromFile(const char16_t* path);

  // The implementation the message object fills (null for memory buffers).
  MapiBufferImpl* Impl() { return impl_; }
  MapiBufferImpl*& ImplRef() { return impl_; }

 protected:
  struct NoImplementation {};
  explicit IMapiBuffer(NoImplementation) {}

 private:
  MapiBufferImpl* impl_ = nullptr;
};

// The process-wide message buffer, built when the module loads.
IMapiBuffer* GetMessageBuffer();
