// SQLite's process-wide settings, made before its first connection.
//   vorn_datastore::sqlite_setup::configure_library();
//   sqlite3_open_v2(...);
#pragma once
#include <cctype>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include <sqlite3.h>

#include "vorn_tessary/base/py_errors.h"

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

// How connections read a database file this user cannot write (`what`
// names it in messages): "" when it opens read-only as it is, else a URI
// that reads it as it stands (see below). Raises OSError when the file
// cannot be read at all.
inline std::string read_only_uri(const std::string& path, const char* what) {
  // A database in WAL mode is read through its shared-memory index, which a
  // read-only connection can use only where it exists: the folder may not
  // be writable to make one. Without one and without a log holding
  // changes, the file is read as it stands (immutable).
  std::string probe_error;
  {
    sqlite3* probe = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &probe, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
      rc = sqlite3_exec(probe, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) probe_error = probe ? sqlite3_errmsg(probe) : "out of memory";
    sqlite3_close(probe);
    if (rc == SQLITE_OK) return "";
  }
  std::error_code ec;
  const auto log_size = std::filesystem::file_size(path + "-wal", ec);
  if (!ec && log_size > 0) {
    throw vorn_tessary::OSError("cannot read " + std::string(what) + " " + path + ": " + probe_error +
                                " (its write-ahead log holds changes that only a writer can apply)");
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char ch : path) {
    if (std::isalnum(ch) || std::strchr("/-._~", ch)) {
      uri += static_cast<char>(ch);
    } else {
      uri += '%';
      uri += kHex[ch >> 4];
      uri += kHex[ch & 15];
    }
  }
  return uri + "?mode=ro&immutable=1";
}

}  // namespace vorn_datastore::sqlite_setup
