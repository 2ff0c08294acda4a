// The Exchange server type of the Exchange 2003 WMI provider (0 to 3), read
// once per process; 3 when the provider cannot be asked.
#pragma once

#include <cstdint>

int32_t QueryExchangeServerType();

// Test interface: the next call queries again.
void ForgetExchangeServerType();
