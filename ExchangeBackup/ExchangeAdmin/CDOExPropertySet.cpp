#include "ExchangeBackup/ExchangeAdmin/CDOExPropertySet.h"

#include <cstring>

#include "ExchangeBackup/ExchangeAdmin/CDOExData.h"
#include "Platform/Com/ComPtr.h"

namespace CDOEXData {

namespace {

const char16_t* const kMailboxDatabaseNames[17] = {u"whenCreated",
                                                   u"whenChanged",
                                                   u"activationStyle",
                                                   u"quotaNotificationSchedule",
                                                   u"deletedItemFlags",
                                                   u"showInAdvancedViewOnly",
                                                   u"activationSchedule",
                                                   u"deliveryMechanism",
                                                   u"garbageCollPeriod",
                                                   u"quotaNotificationStyle",
                                                   u"systemFlags",
                                                   u"msExchEDBOffline",
                                                   u"mDBOverHardQuotaLimit",
                                                   u"msExchMailboxRetentionPeriod",
                                                   u"msExchCIRebuildSchedule",
                                                   u"msExchCIRebuildStyle",
                                                   u"msExchMaxCachedViews"};

const char16_t* const kPublicDatabaseNames[17] = {u"whenCreated",
                                                  u"whenChanged",
                                                  u"activationStyle",
                                                  u"quotaNotificationSchedule",
                                                  u"messageSizeLimit",
                                                  u"showInAdvancedViewOnly",
                                                  u"activationSchedule",
                                                  u"deliveryMechanism",
                                                  u"garbageCollPeriod",
                                                  u"quotaNotificationStyle",
                                                  u"systemFlags",
                                                  u"msExchEDBOffline",
                                                  u"msExchDownGradeMultipartSigned",
                                                  u"msExchConvertToFixedFont",
                                                  u"msExchCIRebuildSchedule",
                                                  u"msExchCIRebuildStyle",
                                                  u"msExchMaxCachedViews"};

const char16_t* const kStorageGroupNames[14] = {u"whenCreated",
                                                u"whenChanged",
                                                u"showInAdvancedViewOnly",
                                                u"systemFlags",
                                                u"msExchESEParamCircularLog",
                                                u"msExchESEParamLogFileSize",
                                                u"msExchESEParamZeroDatabaseDuringBackup",
                                                u"msExchESEParamEnableOnlineDefrag",
                                                u"msExchESEParamEnableIndexChecking",
                                                u"msExchESEParamCommitDefault",
                                                u"msExchESEParamDbExtensionSize",
                                                u"msExchESEParamPageTempDBMin",
                                                u"msExchESEParamPageFragment",
                                                u"msExchESEParamCheckpointDepthMax"};

const char16_t* const kFolderTreeNames[4] = {u"whenCreated", u"whenChanged", u"showInAdvancedViewOnly", u"systemFlags"};

}  // namespace

CDOExPropertyEntry::CDOExPropertyEntry() { VariantInit(&value); }

CDOExPropertyEntry::~CDOExPropertyEntry() { VariantClear(&value); }

// The entries are constructed before this body runs, so their VARIANTs are already initialised
// when Reset clears them.
CDOExPropertySet::CDOExPropertySet(const char16_t* const* names, int capacity) : names_(names), capacity_(capacity) {
  Reset();
}

CDOExPropertySet::~CDOExPropertySet() = default;

void CDOExPropertySet::Reset() {
  count = 0;
  // Walks all 17 slots whatever the capacity: a folder tree set names slots 0 to 3 and leaves 4 to
  // 16 with empty names.
  for (int i = 0; i < 17; ++i) {
    CDOExPropertyEntry& entry = entries[i];
    entry.name = i < capacity_ ? names_[i] : u"";
    entry.loaded = 0;
    entry.reserved = 0;
    VariantClear(&entry.value);
  }
}

void CDOExPropertySet::WritePropertyEntry(WideStream& stream, const CDOExPropertyEntry& entry) {
  WriteStreamString(stream, entry.name);
  WriteStreamNumber(stream, entry.loaded);
  WriteStreamNumber(stream, entry.reserved);
  WriteStreamVariant(stream, entry.value);
}

// The results of the single reads are ignored because a stream failure lasts until the check at
// the end. The old value is cleared first, since ReadStreamVariant overwrites without releasing.
// The stored name replaces the one from the list, and later directory passes look up that stored
// name.
void CDOExPropertySet::ReadPropertyEntry(WideStream& stream, CDOExPropertyEntry* entry) {
  entry->name.clear();
  ReadStreamString(stream, &entry->name);
  ReadStreamNumber(stream, &entry->loaded);
  ReadStreamNumber(stream, &entry->reserved);
  VariantClear(&entry->value);
  ReadStreamVariant(stream, &entry->value);
  CheckStream(stream);
}

WideStream& CDOExPropertySet::WriteTo(WideStream& stream) const {
  // Keeps count within the table: with a capacity of 14, a count of 20 writes 14 entries and -1
  // writes none. The number written is the clamped one, so ReadFrom accepts it.
  int written = count < 0 ? 0 : (count > capacity_ ? capacity_ : count);
  WriteStreamNumber(stream, written);
  for (int i = 0; i < written; ++i) WritePropertyEntry(stream, entries[i]);
  return stream;
}

bool CDOExPropertySet::ReadFrom(WideStream& stream) {
  int32_t stored = 0;
  stream.ReadNumber(&stored);
  stream.Ignore();
  // A folder tree set refuses a stored count of 5, as its capacity is 4: it resets and returns
  // false, with the stream standing just behind the number.
  if (stream.Failed() || stored < 0 || stored > capacity_) {
    Reset();
    if (stream.Failed()) throw RecordReadError();
    return false;
  }
  // The count is set before the entries are read, so an exception in the loop leaves the set
  // partly filled; LoadFromBuffer resets it in that case. Entries from the stored count onward are
  // not touched.
  count = stored;
  for (int i = 0; i < stored; ++i) ReadPropertyEntry(stream, &entries[i]);
  return true;
}

bool CDOExPropertySet::LoadFromBuffer(const WCHAR* buffer, unsigned int byteLength) {
  WideStream stream = StreamOfBuffer(buffer, byteLength);
  try {
    if (ReadFrom(stream)) return true;
  } catch (...) {}
  Reset();
  return false;
}

bool CDOExPropertySet::SaveToBuffer(WCHAR** buffer, unsigned int* byteLength) const {
  WideStream stream;
  WriteTo(stream);
  return SaveStreamToBuffer(stream, buffer, byteLength);
}

void CDOExPropertySet::LoadFromFields(Fields* fields) {
  // The count becomes the full capacity even without a collection or with fields absent; the
  // loaded flag of an entry tells whether its value was read.
  count = capacity_;
  if (!fields) return;
  for (int i = 0; i < capacity_; ++i) {
    CDOExPropertyEntry& entry = entries[i];
    vq::com::ComVariant name = vq::com::ComVariant::Text(entry.name);  // raises when out of memory
    vq::com::ComPtr<Field> field;
    // An attribute the collection lacks leaves its entry as it was, which after a Reset means not
    // loaded and VT_EMPTY.
    if (FAILED(fields->get_Item(name, field.Out())) || !field) continue;
    VariantClear(&entry.value);
    entry.loaded = SUCCEEDED(field->get_Value(&entry.value)) ? 1 : 0;
  }
}

bool CDOExPropertySet::ApplyToFields(Fields* fields) {
  if (!fields) return false;
  bool result = true;
  int limit = count < 0 ? 0 : (count > capacity_ ? capacity_ : count);
  for (int i = 0; i < limit; ++i) {
    CDOExPropertyEntry& entry = entries[i];
    // Entries that were never read are skipped, so a partly loaded set does not overwrite
    // directory values with empty ones.
    if (!entry.loaded || entry.value.vt == VT_EMPTY) continue;
    vq::com::ComVariant name = vq::com::ComVariant::Text(entry.name);
    vq::com::ComPtr<Field> field;
    if (SUCCEEDED(fields->get_Item(name, field.Out())) && field) {
      // A refused value is remembered in the result, but the remaining entries are still tried.
      if (FAILED(field->put_Value(entry.value))) result = false;
    }
    // Update runs once per entry, so values applied before a failure are not taken back.
    if (FAILED(fields->Update())) return false;
  }
  return result;
}

CDOExMDBData::CDOExMDBData() : CDOExPropertySet(kMailboxDatabaseNames, 17) {}
CDOExPDBData::CDOExPDBData() : CDOExPropertySet(kPublicDatabaseNames, 17) {}
CDOExSGData::CDOExSGData() : CDOExPropertySet(kStorageGroupNames, 14) {}
CDOExPFTData::CDOExPFTData() : CDOExPropertySet(kFolderTreeNames, 4) {}

}  // namespace CDOEXData
