// The MAPI functions of the mail layer for profiles, sessions and mailbox
// logons: the private profile "QuenfieldProfile" with one Exchange service,
// the process-wide session, the default store, and the logon to another
// mailbox's store through the Exchange store-management interface.
//
// Every function writes its failure line through WriteMailLog and answers a
// result, never an exception.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/Mapi/MapiSession.h"

namespace MapiFunction {

// profile, server, user, service: ANSI. versionClass non-zero configures the
// service with flags 0x8004 instead of 4. 0 or a positive code on success,
// a ProfileResult on failure; a failed configuration answers its result.
enum ProfileResult {
  kProfileReady = 0,
  kProfileNoArgument = -2,
  kProfileNoAdmin = -3,  // no profile administration
  kProfileNotMade = -4,
  kProfileNoServiceAdmin = -5,
  kProfileNoService = -6,  // the service cannot be added
  kProfileNoServiceTable = -7,
  kProfileNotOneRow = -8,  // not one service row
  kProfileNoServiceId = -9,
};
int CreateProfile(const char* profile, const char* server, const char* user, const char* service, int versionClass);
// 1 when a profile of that name exists (names compare without regard to case).
int FindProfile(IProfAdmin* admin, const char* name);
// The profile's home server into server (at most 200 bytes).
enum ServerNameResult {
  kServerNameRead = 0,
  kServerNameNoSession = -1,  // also a fault
  kServerNameNoServiceAdmin = -2,
  kServerNameNoSection = -3,   // no global profile section
  kServerNameNoProperty = -4,  // no home server property
};
int GetServerName(IMAPISession* session, char* server, size_t capacity);
IMsgStore* GetDefaultMessageStore(IMAPISession* session);
// The store of the mailbox mailboxDn in the store storeDn, opened through
// the default store's management interface; null on failure.
IMsgStore* MailboxLogon(IMAPISession* session, IMsgStore* defaultStore, const char* storeDn, const char* mailboxDn,
                        ULONG flags);
// kLogOffNoStore also after a fault; kLogOffWarning: the store answered a
// warning.
enum LogOffResult { kLoggedOff = 0, kLogOffNoStore = -1, kLogOffWarning = -2 };
int MailboxLogOff(IMsgStore* store);
// Opens a folder or message by entry id through the process-wide session
// (no session: with the line "<method> without session ptr").
enum EntryResult { kEntryOpen = 0, kEntryNoSession = -2, kEntryNotOpened = -3 };
int OpenEntryOfSession(const std::vector<uint8_t>& entryId, const char16_t* method, IUnknown** object);
int SetSession(IMAPISession* session);
IMAPISession* GetSession();

}  // namespace MapiFunction
