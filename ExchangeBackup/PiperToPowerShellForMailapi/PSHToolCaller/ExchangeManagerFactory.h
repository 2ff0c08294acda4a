// The manager factory: the in-process Exchange manager on a 32-bit Windows,
// its pipe-backed proxy on a 64-bit one (where the administration objects
// live in the 64-bit tool process). The factory also owns the one pipe
// client of the process, made at the first proxy and stopped at unload.
#pragma once

#include <cstdint>

namespace CDOEXProc {
class CCDOExManager;
}

// A new manager for the caller, who hands it back to ReleaseExchangeManager;
// null when it cannot be made.
CDOEXProc::CCDOExManager* CreateExchangeManager();
// Destroys the manager and nulls the caller's pointer; null is ignored.
void ReleaseExchangeManager(CDOEXProc::CCDOExManager** manager);
