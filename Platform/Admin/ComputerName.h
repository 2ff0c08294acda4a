// The names of the simulated computer: the local server's host in the lab
// ("computerName"; for a cluster node the node's name). Without a lab, the
// system's host name in NetBIOS form (upper case, at most 15 characters).
#pragma once

#include "Platform/Admin/AdminWinTypes.h"

typedef enum _COMPUTER_NAME_FORMAT {
  ComputerNameNetBIOS = 0,
  ComputerNameDnsHostname = 1,
  ComputerNameDnsDomain = 2,
  ComputerNameDnsFullyQualified = 3,
  ComputerNamePhysicalNetBIOS = 4,
  ComputerNamePhysicalDnsHostname = 5,
  ComputerNamePhysicalDnsDomain = 6,
  ComputerNamePhysicalDnsFullyQualified = 7,
} COMPUTER_NAME_FORMAT;

// As the system calls: TRUE with the name and *size its length; FALSE with
// ERROR_MORE_DATA and *size the size needed (terminator included) when the
// buffer is short.
BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT format, LPWSTR buffer, LPDWORD size);
BOOL GetComputerNameExA(COMPUTER_NAME_FORMAT format, LPSTR buffer, LPDWORD size);
