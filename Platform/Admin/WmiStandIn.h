// The WMI stand-in: the locator class answers the Exchange 2003 provider's
// namespace with one Exchange_Server object whose Type is the lab host's
// "wmiServerType"; a host without it (-1) has no such namespace.
#pragma once

namespace vq::admin {

void RegisterWmiLocator();

class WmiControl {
 public:
  // Queries run since the last Reset.
  static int QueryCount();
  static void Reset();
};

}  // namespace vq::admin
