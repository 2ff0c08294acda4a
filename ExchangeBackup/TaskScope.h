// The boundaries of one task, held for the whole of Run beside CAutoFlag.
//
// A task starts with the option flags cleared and with fresh item counts
// (the progress's items done and estimate, the filter's depth counts, the
// mailboxes attempted and completed that the e-mail report names), so
// that a host running several tasks in one process gets each one right. A
// cancel belongs to the task it reached: the flag is cleared when the task
// ends, so a Cancel that arrives between two tasks still stops the next.
#pragma once

class CTaskScope {
 public:
  CTaskScope();
  ~CTaskScope();
  CTaskScope(const CTaskScope&) = delete;
  CTaskScope& operator=(const CTaskScope&) = delete;
};
