// ThreadSanitizer reports that lie wholly inside system libraries this program
// loads and that are no fault of the station (read by ThreadSanitizer at
// start; unused in other builds).
//
// - The first JPEG read or write makes OpenCV register GDAL's drivers, and
//   GDAL's registration takes two of its own mutexes in both orders on one
//   thread.
// - The synthetic camera runs a GStreamer pipeline. GLib and GStreamer are not
//   built for ThreadSanitizer and synchronise through futexes it cannot see,
//   so their own memory accesses are left out; ours are still checked.

extern "C" const char* __tsan_default_suppressions();

extern "C" const char* __tsan_default_suppressions() {
  return "deadlock:libgdal.so\n"
         "called_from_lib:libglib-2.0.so.0\n"
         "called_from_lib:libgobject-2.0.so.0\n"
         "called_from_lib:libgstreamer-1.0.so.0\n"
         "called_from_lib:libgstbase-1.0.so.0\n"
         "called_from_lib:libgstapp-1.0.so.0\n"
         "called_from_lib:libgstvideo-1.0.so.0\n"
         "called_from_lib:liborc-0.4.so.0\n"
         "called_from_lib:libgstapp.so\n"
         "called_from_lib:libgstcoreelements.so\n"
         "called_from_lib:libgstvideoconvertscale.so\n"
         "called_from_lib:libgstvideotestsrc.so\n";
}
