// File kinds 0, 4 and 5: a plain file, forwarded to CCommonFile.
//   kind 0 CQfCommonFile      opens mode 0 (read only, existing); no SetEnd
//   kind 4 CQfCommonFileEx    opens mode 2 (read/write, existing)
//   kind 5 CQfCommonTempFile  opens mode 3 (read/write, open or create)
#pragma once

#include "ExchangeBackup/ImageProc/CommonFile.h"
#include "ExchangeBackup/ImageProc/QfFile.h"

// The forwarding body shared by the three plain kinds.
class CQfPlainFileBase : public CQfFile {
 public:
  CQfPlainFileBase(uint32_t mode, PFN_IMAGE_CALLBACK callback, void* context)
      : m_file(callback, context), m_mode(mode) {}
  ~CQfPlainFileBase() override { m_file.Close(); }

  vq::ErrorCode Open(const char16_t* path) override { return m_file.Open(path, m_mode); }
  vq::ErrorCode Read(void* buffer, DWORD length, DWORD* read) override { return m_file.Read(buffer, length, read); }
  vq::ErrorCode Write(const void* buffer, DWORD length, DWORD* written) override {
    return m_file.Write(buffer, length, written);
  }
  vq::ErrorCode Seek(DWORD offsetLow, LONG offsetHigh, DWORD method) override {
    return m_file.Seek(offsetLow, offsetHigh, method);
  }
  vq::ErrorCode Flush() override { return m_file.Flush(); }
  vq::ErrorCode Close() override { return m_file.Close(); }
  uint64_t GetSize() override { return m_file.GetSize(); }
  vq::ErrorCode SetEnd() override { return m_file.SetEnd(); }

 protected:
  CCommonFile m_file;

 private:
  uint32_t m_mode;
};

class CQfCommonFile : public CQfPlainFileBase {
 public:
  CQfCommonFile(PFN_IMAGE_CALLBACK callback, void* context) : CQfPlainFileBase(0, callback, context) {}
  // A read-only file has no end to set.
  vq::ErrorCode SetEnd() override { return 0; }
};

class CQfCommonFileEx : public CQfPlainFileBase {
 public:
  CQfCommonFileEx() : CQfPlainFileBase(2, nullptr, nullptr) {}
  CQfCommonFileEx(PFN_IMAGE_CALLBACK callback, void* context) : CQfPlainFileBase(2, callback, context) {}
};

class CQfCommonTempFile : public CQfPlainFileBase {
 public:
  CQfCommonTempFile(PFN_IMAGE_CALLBACK callback, void* context) : CQfPlainFileBase(3, callback, context) {}
};
