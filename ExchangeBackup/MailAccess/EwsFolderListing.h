// Steps shared by the folder and mailbox kinds of both EWS adapters.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "ExchangeBackup/MailAccess/MailFolderImpl.h"
#include "Platform/Com/SafeArray.h"

class IMapiBuffer;

namespace vq::mail {

// Files a folder object under its lower-cased name (one already filed under
// that key is replaced and deleted) and gives it back.
MailFolderImpl* FileFolder(MailFolderMap* map, const std::u16string& name, std::unique_ptr<MailFolderImpl> folder);

// The lower-cased key of a folder name.
std::u16string FolderKey(const std::u16string& name);

// Whether the folder-creating code runs the listing now: not when the
// mailbox-access object exists and does not use the mail store.
bool ListAtConstruction();

// The whole content of a buffer as a new one-dimensional VT_UI1 array; null
// (logged at createLine or accessLine with the system error) on failure.
SAFEARRAY* BufferToArray(IMapiBuffer* buffer, const char16_t* method, int createLine, int accessLine);

}  // namespace vq::mail
