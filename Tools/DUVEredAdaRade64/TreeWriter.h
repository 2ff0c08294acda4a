// Writes the store objects in the form the tool channel's proxies read: each
// object's own fields, then its record.
#pragma once

#include "ExchangeBackup/ExchangeAdmin/CCDOExMDBProc.h"
#include "ExchangeBackup/ExchangeAdmin/CCDOExPDBProc.h"
#include "ExchangeBackup/ExchangeAdmin/CCDOExStoreGroup.h"
#include "ExchangeBackup/ExchangeAdmin/WideStream.h"

void WriteStoreGroup(CDOEXData::WideStream& stream, const CDOEXProc::CCDOExStoreGroup& group);
void WriteMailboxDatabase(CDOEXData::WideStream& stream, const CDOEXProc::CCDOExMDBProc& database);
void WritePublicDatabase(CDOEXData::WideStream& stream, const CDOEXProc::CCDOExPDBProc& database);
void WritePerson(CDOEXData::WideStream& stream, const CDOEXProc::CCDOExMailboxPerson& person);
