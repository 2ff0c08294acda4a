// The management objects of servers without the shell, over the lab: the
// CDOEXM server, storage group, mailbox and public store and folder-tree
// objects, the CDO person with its mailbox interface, the ADO connection and
// command of the directory search and ADsGetObject. Objects are opened by
// their directory URLs ("LDAP://<directory server>/<distinguished name>",
// or "LDAP://<distinguished name>"), the server object by its name.
#pragma once

#include <string>

namespace vq::admin {

void RegisterCdoexmClasses();

class CdoexmControl {
 public:
  // Opening (or saving to) a URL that contains `part` fails.
  static void FailOpen(const std::u16string& part);
  // Reading the named property or field of any object fails.
  static void FailProperty(const std::u16string& name);
  static void Reset();
};

}  // namespace vq::admin
