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
// service with flags 0x8004 instead of 4. 0 or a positive code on success;
// -2 missing argument, -3 no profile administration, -4 the profile cannot
// be made, -5 no service administration, -6 the service cannot be added,
// -7 no service table, -8 not one service row, -9 no service id; a failed
// configuration answers its result.
int CreateProfile(const char* profile, const char* server, const char* user, const char* service, int versionClass);
// 1 when a profile of that name exists (names compare without regard to case).
int FindProfile(IProfAdmin* admin, const char* name);
// The profile's home server into server (at most 200 bytes). 0; -1 no
// session; -2 no service administration; -3 no global profile section; -4
// no home server property.
int GetServerName(IMAPISession* session, char* server, size_t capacity);
IMsgStore* GetDefaultMessageStore(IMAPISession* session);
// The store of the mailbox mailboxDn in the store storeDn, opened through
// the default store's management interface; null on failure.
IMsgStore* MailboxLogon(IMAPISession* session, IMsgStore* defaultStore, const char* storeDn, const char* mailboxDn,
                        ULONG flags);
// 0; -1 no store or a fault; -2 the store answered a warning.
int MailboxLogOff(IMsgStore* store);
// Opens a folder or message by entry id through the process-wide session:
// 0; -2 no session (with the line "<method> without session ptr"); -3 not
// opened.
int OpenEntryOfSession(const std::vector<uint8_t>& entryId, const char16_t* method, IUnknown** object);
int SetSession(IMAPISession* session);
IMAPISession* GetSession();

}  // namespace MapiFunction
