/*
 * Resolves a host name to IPv4 addresses by trying four sources in turn: dotted notation,
 * "localhost", the current lab, and the system's resolver. The first source that yields an address
 * ends the search. The output list is cleared at the start, and both the lab step and the resolver
 * step keep duplicates out of it. Addresses are converted to host byte order as they are added.
 */
#include "Platform/Admin/HostLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>

#include "Platform/Lab/CurrentLab.h"
#include "Platform/Lab/LabText.h"

namespace {

bool ParseDotted(const std::string& text, uint32_t* address) {
  in_addr parsed{};
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  *address = ntohl(parsed.s_addr);
  return true;
}

// Texts that do not parse are skipped, so one bad entry does not spoil the others.
void AddAll(const std::vector<std::u16string>& texts, std::vector<uint32_t>* addresses) {
  for (const std::u16string& text : texts) {
    uint32_t address = 0;
    if (ParseDotted(vq::lab::ToUtf8(text), &address) &&
        std::find(addresses->begin(), addresses->end(), address) == addresses->end()) {
      addresses->push_back(address);
    }
  }
}

}  // namespace

bool VqResolveHostAddresses(const std::string& name, std::vector<uint32_t>* addresses) {
  addresses->clear();
  uint32_t dotted = 0;
  if (ParseDotted(name, &dotted)) {
    addresses->push_back(dotted);
    return true;
  }
  if (vq::lab::EqualsNoCase(vq::lab::ToUtf16(name), u"localhost")) {
    addresses->push_back(0x7F000001u);
    return true;
  }
  std::shared_ptr<vq::lab::Lab> lab = vq::lab::CurrentLab::Get();
  if (lab) {
    const std::u16string wanted = vq::lab::ToUtf16(name);
    // The loop does not stop at a match, so a name shared by several servers collects the
    // addresses of them all.
    for (const auto& server : lab->organisation().servers) {
      const vq::lab::Host& host = server->host;
      if (vq::lab::EqualsNoCase(host.computerName, wanted) || vq::lab::EqualsNoCase(server->name, wanted) ||
          vq::lab::EqualsNoCase(server->fqdn, wanted) ||
          vq::lab::EqualsNoCase(host.computerName + u"." + server->domain, wanted)) {
        AddAll(host.addresses, addresses);
      }
      // Checked whether or not the host itself matched. A "Network Name" resource whose "Name"
      // parameter is the wanted name contributes the "Address" of each "IP Address" resource in
      // the same cluster.
      if (host.cluster) {
        for (const vq::lab::ClusterResource& resource : host.cluster->resources) {
          if (!vq::lab::EqualsNoCase(resource.type, u"Network Name")) continue;
          for (const vq::lab::RegistryValue& value : resource.parameters) {
            if (!vq::lab::EqualsNoCase(value.name, u"Name") || !vq::lab::EqualsNoCase(value.text, wanted)) continue;
            for (const vq::lab::ClusterResource& address : host.cluster->resources) {
              if (!vq::lab::EqualsNoCase(address.type, u"IP Address")) continue;
              for (const vq::lab::RegistryValue& parameter : address.parameters) {
                if (vq::lab::EqualsNoCase(parameter.name, u"Address")) AddAll({parameter.text}, addresses);
              }
            }
          }
        }
      }
    }
    // A name the lab knows but gives no usable address still goes on to the resolver.
    if (!addresses->empty()) return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* result = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0) return false;
  for (addrinfo* entry = result; entry; entry = entry->ai_next) {
    // The AF_INET hint is what makes this cast valid.
    const uint32_t address = ntohl(reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
    // Without a socket type in the hints, getaddrinfo can list the same address once per type.
    if (std::find(addresses->begin(), addresses->end(), address) == addresses->end()) addresses->push_back(address);
  }
  freeaddrinfo(result);
  return !addresses->empty();
}
