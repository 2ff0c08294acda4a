// Host-name look-up as the Winsock calls answer it on the simulated network:
// the lab's computers (host computer names, server names and their DNS
// names, cluster network names) resolve to the addresses lab.json gives
// them; a dotted address is itself; "localhost" is 127.0.0.1; any other name
// goes to the system's resolver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// IPv4 addresses in host byte order; false when the name resolves to none.
bool VqResolveHostAddresses(const std::string& name, std::vector<uint32_t>* addresses);
