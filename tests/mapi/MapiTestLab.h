// A small lab for the mail-access tests, written into a test folder and made
// the process's current lab (with its state folder in the test folder too):
// server EX2010 with database DB01 and the mailboxes
//   box1    Inbox (with Projects and Zeta below it), Calendar, "Ärchiv" (three
//           messages of 1000 bytes together)
//   box2    Inbox with 120 messages whose dates do not follow their names
//   hidden  hidden from the address book (only the server's mailbox table
//           knows it), Inbox with one message
#pragma once

#include <memory>
#include <string>

#include "Platform/Lab/CurrentLab.h"
#include "Platform/Lab/Lab.h"
#include "Platform/Mapi/MapiInterfaces.h"
#include "tests/support/TestFolder.h"

namespace vqtest {

// One message file; minute: minutes after 2009-03-02 08:00 UTC for the Date
// and Received headers.
std::string EmlText(const std::string& subject, int minute, const std::string& extra = "");

// Values as text (tag, then the value), to compare and show.
std::string ValuesText(ULONG count, const SPropValue* values);

// The message as a .msg file, copied the way the mail layer saves one;
// empty when the copy fails.
std::string MsgBytes(IMessage* source);

class MapiTestLab {
 public:
  MapiTestLab();
  ~MapiTestLab();

  vq::lab::Lab& lab() { return *lab_; }
  const vq::lab::Mailbox& Mailbox(const char16_t* alias) const;
  const TestFolder& folder() const { return folder_; }

 private:
  TestFolder folder_{"vqmapi"};
  std::shared_ptr<vq::lab::Lab> lab_;
};

// The bundled lab (VQ_SOURCE_DIR/lab) with a state folder of its own.
class BundledLab {
 public:
  BundledLab();
  ~BundledLab();
  vq::lab::Lab& lab() { return *lab_; }

 private:
  TestFolder state_{"vqmapistate"};
  std::shared_ptr<vq::lab::Lab> lab_;
};

}  // namespace vqtest
