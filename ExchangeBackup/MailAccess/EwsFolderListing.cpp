#include "ExchangeBackup/MailAccess/EwsFolderListing.h"

#include "ExchangeBackup/MailAccess/EwsFailLog.h"
#include "ExchangeBackup/MailAccess/IMapiBuffer.h"
#include "ExchangeBackup/MailAccess/Mapi4ExchangeImpl.h"
#include "Platform/Win32/LastError.h"

#include <cstdint>

namespace vq::mail {

std::u16string FolderKey(const std::u16string& name) { return Mapi4ExchangeImpl::LowerName(name); }

MailFolderImpl* FileFolder(MailFolderMap* map, const std::u16string& name, std::unique_ptr<MailFolderImpl> folder) {
  std::unique_ptr<MailFolderImpl>& slot = (*map)[FolderKey(name)];
  slot = std::move(folder);
  return slot.get();
}

bool ListAtConstruction() {
  Mapi4ExchangeImpl* holder = Mapi4ExchangeImpl::GetInstance();
  return holder == nullptr || holder->IsUseMapi();
}

SAFEARRAY* BufferToArray(IMapiBuffer* buffer, const char16_t* method, int createLine, int accessLine) {
  uint64_t size = 0;
  buffer->GetSize(&size);
  if (size > UINT32_MAX) {
    // An array counts its bytes in 32 bits: a longer content is refused,
    // never cut.
    WriteFailStep(method, createLine, static_cast<uint32_t>(-2));
    return nullptr;
  }
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size));
  if (array == nullptr) {
    WriteFailStep(method, createLine, GetLastError());
    return nullptr;
  }
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) {
    WriteFailStep(method, accessLine, GetLastError());
    SafeArrayDestroy(array);
    return nullptr;
  }
  uint32_t read = 0;
  const int result = size == 0 ? 0 : buffer->ReadAt(0, data, static_cast<uint32_t>(size), &read);
  SafeArrayUnaccessData(array);
  if (result != 0) {
    WriteFailStep(method, accessLine, static_cast<uint32_t>(result));
    SafeArrayDestroy(array);
    return nullptr;
  }
  return array;
}

}  // namespace vq::mail
