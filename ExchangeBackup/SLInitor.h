// Start-up and release of the task's singletons.
//
// Start-up, stopping at the first failure: the shared task data, the two
// sibling modules the task keeps (Dravix, Korrel), the Exchange server name,
// the reader buffers, the progress record, and the filter's depth counts.
// Every operation object whose start-up succeeded counts as one user; the
// release runs when the last user goes, so two operation objects in one
// process never release each other's state.
#pragma once

class CSLInitor {
 public:
  // 1 when every step succeeded (and one more user is counted), else 0.
  int Init();
  // The number of operation objects whose start-up succeeded and that are
  // not released yet.
  static int Users();
};

class CSLUnInitor {
 public:
  // Drops one user; the last one runs the release sequence.
  void UnInit();
};
