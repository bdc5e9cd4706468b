// SQLite's process-wide settings, made before its first connection.
//   vorn_datastore::sqlite_setup::configure_library();
//   sqlite3_open_v2(...);
#pragma once
#include <sqlite3.h>

#include <mutex>

namespace vorn_datastore::sqlite_setup {

// While SQLite has not started in this process, turns its memory
// statistics off. They take one lock of the whole process around every
// allocation SQLite makes (Debian's build has no per-connection lookaside),
// so threads writing stores of their own queue on it. Once SQLite runs (the
// host or another library started it), and after the first call, nothing
// changes. Only sqlite3_status()'s memory counts and the heap limits depend
// on the statistics.
inline void configure_library() {
  static std::once_flag once;
  // SQLITE_MISUSE once SQLite has started: it then keeps its settings.
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

}  // namespace vorn_datastore::sqlite_setup
