// IHeldBytes: bytes that stay in place while someone holds them. The CRC-64
// worker folds the bytes of a written block straight from the pipeline's
// buffer instead of from a copy: it holds the buffer until it has folded it.
#pragma once

class IHeldBytes {
 public:
  virtual void HoldBytes() = 0;
  virtual void DropBytes() = 0;

 protected:
  ~IHeldBytes() = default;
};
