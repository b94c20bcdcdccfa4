// The keypads start no thread. Painting a whole keypad window makes Qt convert
// its picture in parts on Qt's own thread pool; Qt is not built for
// ThreadSanitizer and synchronises that pool through futexes it cannot see,
// so the allocations and locks that Qt itself makes are left out of the
// reports. Read by ThreadSanitizer at start; unused in other builds.

extern "C" const char* __tsan_default_suppressions();

extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n";
}
