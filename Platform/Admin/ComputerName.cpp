#include "Platform/Admin/ComputerName.h"

#include <unistd.h>

#include <string>

#include "Platform/Admin/AdminFaults.h"
#include "Platform/Lab/CurrentLab.h"
#include "Platform/Lab/LabText.h"
#include "Platform/Win32/LastError.h"
#include "Platform/Win32/WideText.h"

namespace {

bool NameOf(COMPUTER_NAME_FORMAT format, std::u16string* name) {
  std::u16string netbios;
  std::u16string domain;
  std::shared_ptr<vq::lab::Lab> lab = vq::lab::CurrentLab::Get();
  if (lab) {
    netbios = lab->localHost().computerName;
    domain = lab->localServer().domain;
  } else {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return false;
    std::string text(host);
    const size_t dot = text.find('.');
    if (dot != std::string::npos) {
      domain = VqUtf8ToWide(text.substr(dot + 1));
      text.resize(dot);
    }
    for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
    if (text.size() > 15) text.resize(15);
    netbios = VqUtf8ToWide(text);
  }
  switch (format) {
    case ComputerNameNetBIOS:
    case ComputerNamePhysicalNetBIOS: *name = netbios; return true;
    case ComputerNameDnsHostname:
    case ComputerNamePhysicalDnsHostname: *name = vq::lab::LowerCase(netbios); return true;
    case ComputerNameDnsDomain:
    case ComputerNamePhysicalDnsDomain: *name = domain; return true;
    case ComputerNameDnsFullyQualified:
    case ComputerNamePhysicalDnsFullyQualified:
      *name = vq::lab::LowerCase(netbios) + (domain.empty() ? u"" : u"." + domain);
      return true;
  }
  return false;
}

}  // namespace

BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT format, LPWSTR buffer, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string name;
  if (VqAdminHasFault(AdminFault::kComputerName) || !NameOf(format, &name)) {
    SetLastError(VqAdminHasFault(AdminFault::kComputerName) ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // On input *size includes room for the terminator: a 4-character name is refused with *size 4,
  // and 5 is written back.
  if (!buffer || *size <= name.size()) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  // The copy must come before *size is overwritten, because *size is still the buffer's capacity
  // here.
  VqWcsCopy(buffer, *size, name.c_str());
  *size = static_cast<DWORD>(name.size());
  return TRUE;
}

BOOL GetComputerNameExA(COMPUTER_NAME_FORMAT format, LPSTR buffer, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string wide;
  if (VqAdminHasFault(AdminFault::kComputerName) || !NameOf(format, &wide)) {
    SetLastError(VqAdminHasFault(AdminFault::kComputerName) ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The length is measured after the conversion, as the ANSI text can differ in length from the
  // wide one.
  const std::string name = VqWideToAnsi(wide);
  if (!buffer || *size <= name.size()) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  VqStrCopy(buffer, *size, name.c_str());
  *size = static_cast<DWORD>(name.size());
  return TRUE;
}
