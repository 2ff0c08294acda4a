// Linked into every target of a ThreadSanitizer build. GLib's mutexes are
// futexes that ThreadSanitizer does not see, so what GLib and GMime do under
// them (their caches and slice allocator, shared by the lab's worker threads
// that parse messages) looks like races to it; reports of calls made from
// within those libraries are left out. Our own code stays checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libglib-2.0.so.0\n"
         "called_from_lib:libgmime-3.0.so.0\n";
}
