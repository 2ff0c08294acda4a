// Proxy of a message of the managed EWS adapter ("QfEWSAdapter.CQfEWSMessage").
#pragma once

#include "ExchangeBackup/MailAccess/DotNetObj.h"

class CDotNetEWSMail : public CDotNetObj {
 public:
  static constexpr char16_t kTypeName[] = u"QfEWSAdapter.CQfEWSMessage";

  // Over a copy of the managed instance, in the runtime of its creator.
  CDotNetEWSMail(CDotNetRun* run, const VARIANT& instance);

  // The message's content as the adapter returns it (a byte array); empty
  // when the call fails.
  vq::com::ComVariant GetContent();
};
