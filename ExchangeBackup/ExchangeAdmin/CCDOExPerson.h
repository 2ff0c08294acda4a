// One mailbox of a mailbox database: the directory user it belongs to, its
// names and addresses, and its directory record. A template over the class of
// the owning database (the in-process database, or the tool channel's proxy).
#pragma once

#include <algorithm>
#include <string>

#include "ExchangeBackup/ExchangeAdmin/CBaseRefProc.h"
#include "ExchangeBackup/ExchangeAdmin/CDOExData.h"
#include "ExchangeBackup/ExchangeAdmin/CTemp.h"
#include "ExchangeBackup/ExchangeAdmin/QuoteForCommand.h"
#include "ExchangeBackup/ExchangeAdmin/RunnerReply.h"
#include "Platform/Admin/CdoexmApi.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/ComRuntime.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Win32/WideFormat.h"
#include "Platform/Win32/WideText.h"

namespace CDOExPersonProc {

// Used for comparing without regard to case. Positions found in the lowered text are applied to
// the original, so the length must not change.
std::u16string LowerAscii(std::u16string text);

template <class Database>
class CCDOExPerson : public CDOEXProc::CBaseRefProc {
 public:
  // Management-object form; with create, the CDO person and its mailbox
  // interface are created (a failure leaves them null).
  CCDOExPerson(Database* database, bool create) : database_(database) {
    if (!create) return;
    if (SUCCEEDED(CoCreateInstance(CLSID_Person, nullptr, CLSCTX_ALL, IID_IPerson, person_.OutVoid()))) {
      person_->QueryInterface(IID_IMailboxStore, mailbox_.OutVoid());
    }
  }
  // Runner form (the flag is not used).
  CCDOExPerson(Database* database, IPowerShellRunner* runner, bool) : database_(database), runner_(runner) {}
  // The tool channel's person.
  explicit CCDOExPerson(Database* database) : database_(database) {}

  bool EnableMailbox(const std::u16string& who, const std::u16string& database) {
    if (loaded) return false;
    if (runner_) {
      std::u16string output;
      return CDOEXProc::RunShellCommand(runner_,
                                        VqFormatString(u"Enable-Mailbox -Identity '%s' -Database '%s'",
                                                       QuoteForCommand(who).c_str(), QuoteForCommand(database).c_str()),
                                        &output);
    }
    if (!person_ || !mailbox_ || HoldsControlCharacter(who) || HoldsControlCharacter(database)) return false;
    vq::com::ComPtr<IDataSource> source;
    if (FAILED(person_->get_DataSource(source.Out())) || !source) return false;
    identity = who;
    vq::com::ComBstr url(who);
    vq::com::ComBstr empty(u"");
    loaded = SUCCEEDED(source->Open(url.Get(), nullptr, VQ_ADMODE_READWRITE, VQ_ADCREATE_FAIL_IF_NOT_EXISTS,
                                    VQ_ADOPEN_SOURCE, empty.Get(), empty.Get()));
    if (!loaded) return false;
    vq::com::ComBstr home(database);
    if (FAILED(mailbox_->CreateMailbox(home.Get()))) return false;
    return SUCCEEDED(source->Save());
  }

  bool ConnectMailbox(const std::u16string& who, const std::u16string& user, const std::u16string& database) {
    if (loaded || !runner_) return false;
    std::u16string output;
    return CDOEXProc::RunShellCommand(
        runner_,
        VqFormatString(u"Connect-Mailbox -Identity '%s' -Database '%s' -user '%s' -Confirm:$false",
                       QuoteForCommand(who).c_str(), QuoteForCommand(database).c_str(), QuoteForCommand(user).c_str()),
        &output);
  }

  // Fills the person from the shell or the directory; true once loaded.
  bool LoadMailboxPerson(const std::u16string& identityOrPath, CDOEXProc::CTemp sink) {
    if (loaded) return true;
    return runner_ ? LoadFromShell(identityOrPath) : LoadFromDirectory(identityOrPath);
  }

  // The tool channel's reader of the person's own fields.
  CDOEXData::WideStream& ReadFrom(CDOEXData::WideStream& stream) {
    // The order of these reads is the stream's layout and must match the writer's. The directory
    // record is not among them.
    CDOEXData::ReadStreamString(stream, &displayName);
    CDOEXData::ReadStreamString(stream, &emailAddress);
    CDOEXData::ReadStreamString(stream, &identity);
    CDOEXData::ReadStreamBool(stream, &loaded);
    CDOEXData::ReadStreamBool(stream, &notUserMailbox);
    CDOEXData::CheckStream(stream);
    return stream;
  }

  Database* OwningDatabase() const { return database_; }
  IPowerShellRunner* Runner() const { return runner_; }

  bool loaded = false;
  std::u16string displayName;
  std::u16string emailAddress;
  std::u16string identity;
  bool notUserMailbox = false;
  CDOEXData::CDOPersonBaseData record;

 private:
  bool LoadFromShell(const std::u16string& identityArgument) {
    identity = identityArgument;
    std::u16string output;
    if (!CDOEXProc::RunShellCommand(
            runner_,
            VqFormatString(u"Get-Mailbox -Identity '%s' | Select-Object "
                           u"RecipientTypeDetails,Alias,Guid,DisplayName,WindowsEmailAddress,UserPrincipalName,"
                           u"SamAccountName",
                           QuoteForCommand(identity).c_str()),
            &output)) {
      return false;
    }
    // Success of the command is what counts: a reply without a record still leaves the person
    // loaded, with the fields below unfilled.
    loaded = true;
    std::u16string_view first;
    if (CDOEXProc::FirstReplyRecord(output, &first)) {
      std::u16string type, guid;
      CDOEXProc::ScanRecord(first, {{u"RecipientTypeDetails", &type},
                                    {u"Alias", &record.alias},
                                    {u"Guid", &guid},
                                    {u"DisplayName", &displayName},
                                    {u"WindowsEmailAddress", &emailAddress},
                                    {u"UserPrincipalName", &record.principalName},
                                    {u"SamAccountName", &record.accountName}});
      // Frees what the VARIANT held before Detach puts the new text in it, which the record then
      // owns.
      VariantClear(&record.mailboxIdentity);
      vq::com::ComVariant::Text(guid).Detach(&record.mailboxIdentity);
      // The type is matched by part of its text, in lower case: "UserMailbox" clears the flag,
      // while "SharedMailbox" or an empty type sets it.
      notUserMailbox = LowerAscii(type).find(u"usermailbox") == std::u16string::npos;
    }
    if (record.relativeIdentity.empty() && database_) {
      std::u16string domain = LowerAscii(database_->domain);
      // Cuts the domain and the separator after it: "corp.example.com/Users/Ann" with the 16
      // characters of "corp.example.com" is cut at 17 and gives "Users/Ann". The size check keeps
      // the cut within the text.
      if (!domain.empty() && LowerAscii(identity).find(domain) != std::u16string::npos &&
          identity.size() > domain.size()) {
        record.relativeIdentity = identity.substr(domain.size() + 1);
      }
    }
    return true;
  }

  bool LoadFromDirectory(const std::u16string& path) {
    if (!person_) return false;
    vq::com::ComPtr<IDataSource> source;
    if (FAILED(person_->get_DataSource(source.Out())) || !source) return false;
    vq::com::ComBstr url(path);
    vq::com::ComBstr empty(u"");
    loaded = SUCCEEDED(source->Open(url.Get(), nullptr, VQ_ADMODE_READWRITE, VQ_ADCREATE_FAIL_IF_NOT_EXISTS,
                                    VQ_ADOPEN_SOURCE, empty.Get(), empty.Get()));
    if (!loaded) return false;
    identity = path;
    if (record.relativeIdentity.empty() && database_) {
      std::u16string domain = LowerAscii(database_->domain);
      size_t at = domain.empty() ? std::u16string::npos : LowerAscii(path).find(domain);
      // The path less its "," before the domain components and its "LDAP://".
      if (at != std::u16string::npos && at >= 8) record.relativeIdentity = path.substr(7, at - 1 - 7);
    }
    vq::com::ComPtr<Fields> fields;
    // The entry itself has been opened, so missing fields do not undo the load; the person just
    // keeps its default values.
    if (FAILED(person_->get_Fields(fields.Out())) || !fields) return true;
    vq::com::ComVariant value;
    if (ReadField(fields.Get(), u"name", &value)) displayName = vq::com::VariantText(value);
    // Assumed until an object class proves otherwise. Entries under the system objects container,
    // and those whose class is missing or is not an array, therefore stay marked as no user
    // mailbox.
    notUserMailbox = true;
    if (LowerAscii(identity).find(u"cn=microsoft exchange system objects") == std::u16string::npos &&
        ReadField(fields.Get(), u"objectClass", &value) && value.vt == (VT_ARRAY | VT_VARIANT)) {
      // The bound of an empty array is -1 as well, so the loop below does not run for it.
      LONG upper = -1;
      if (SUCCEEDED(SafeArrayGetUBound(value.parray, 1, &upper))) {
        for (LONG i = 0; i <= upper; ++i) {
          vq::com::ComVariant item;
          if (FAILED(SafeArrayGetElement(value.parray, &i, item.Out()))) continue;
          if (LowerAscii(vq::com::VariantText(item)).find(u"user") != std::u16string::npos) {
            notUserMailbox = false;
            break;
          }
        }
      }
    }
    if (ReadField(fields.Get(), u"urn:schemas:contacts:email1", &value)) emailAddress = vq::com::VariantText(value);
    // The mailbox GUID, account names and personal names are read only for real users; others keep
    // just the display name and address.
    if (!notUserMailbox) {
      if (ReadField(fields.Get(), u"msExchMailboxGuid", &value)) {
        VariantClear(&record.mailboxIdentity);
        // A copy is needed because the next ReadField clears value.
        VariantCopy(&record.mailboxIdentity, &value);
      }
      if (ReadField(fields.Get(), u"sAMAccountName", &value)) record.principalName = vq::com::VariantText(value);
      if (ReadField(fields.Get(), u"mailNickname", &value)) record.alias = vq::com::VariantText(value);
      if (ReadField(fields.Get(), u"msExchUseOAB", &value)) record.accountName = vq::com::VariantText(value);
      vq::com::ComBstr text;
      if (SUCCEEDED(person_->get_FirstName(text.Out()))) record.extraText1 = text.Text();
      if (SUCCEEDED(person_->get_LastName(text.Out()))) record.extraText2 = text.Text();
    }
    return true;
  }

  // The field's value when the field is there, its value can be read and
  // it is not empty.
  static bool ReadField(Fields* fields, const char16_t* name, vq::com::ComVariant* value) {
    // The callers pass the same VARIANT again and again; clearing it frees the last value and
    // keeps it from passing for this field's.
    value->Clear();
    vq::com::ComPtr<Field> field;
    if (FAILED(fields->get_Item(vq::com::ComVariant::Text(name), field.Out())) || !field) return false;
    if (FAILED(field->get_Value(value->Out()))) return false;
    return value->vt != VT_EMPTY && value->vt != VT_NULL;
  }

  // Not owned, and it may be null, which the loaders check before they ask for its domain.
  Database* database_;
  IPowerShellRunner* runner_ = nullptr;
  // Both stay null in the runner and tool channel forms, and after a failed creation; the methods
  // test them before use.
  vq::com::ComPtr<IPerson> person_;
  vq::com::ComPtr<IMailboxStore> mailbox_;
};

}  // namespace CDOExPersonProc
