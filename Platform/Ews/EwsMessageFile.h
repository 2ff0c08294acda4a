// The content the EWS adapters hand out for a message of the lab: the
// message as a .msg file (a compound file of class CLSID_MailMessage), made
// as the mail-store path makes it: the message on a storage over a byte
// array, its class id, a copy of its properties without the ones a .msg file
// leaves out, a save and a commit.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "Platform/Lab/Lab.h"
#include "Platform/Win32/WinTypes.h"

namespace vq::ews {

// S_OK and the file's bytes; else the failing call's result.
HRESULT LabMessageFile(const std::shared_ptr<lab::Lab>& lab, const lab::Message& message, std::string* bytes);

// What an adapter reads from a .msg file it is given: the attributes of a
// message ("subject", "from", "to", "cc", "receivetime", "submittime",
// "class" when the file has one). False when the bytes are no .msg file.
bool MessageFileAttributes(const std::string& bytes, std::map<std::u16string, std::u16string>* attributes);

}  // namespace vq::ews
