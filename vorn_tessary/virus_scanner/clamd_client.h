// ClamdNetworkSocket: a client of the ClamAV daemon over TCP. INSTREAM sends
// the bytes in length-prefixed chunks of 64 KiB, SCAN names a path the daemon
// reads itself. Each reply line is read as "<name>: [<reason> ]<STATUS>"
// (FOUND, OK or ERROR).
//   ClamdNetworkSocket clamd("127.0.0.1", 3310, 30.0);
//   ClamdScanResult r = clamd.scan("/srv/inbox/report.pdf");
//   // r[0] == {"/srv/inbox/report.pdf", "OK", std::nullopt}
// Every wait observes the calling operation's interrupts (check_interrupt).
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary::virus_scanner {

struct ClamdVerdict {
  std::string name;
  std::string status;
  std::optional<std::string> reason;
  bool operator==(const ClamdVerdict&) const = default;
};
// The reply's lines in the daemon's order.
using ClamdScanResult = std::vector<ClamdVerdict>;

// A reply the client cannot read: past the size cap, or off the grammar.
class ClamdResponseError : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
};

// The reply's lines (separated by NUL or newline); raises ClamdResponseError
// for a line off the grammar.
ClamdScanResult parse_clamd_reply(std::string_view reply);

// The bound on the connection and on each wait for the daemon of a client
// built without a time-out, in seconds: 300 unless set, longer than the
// daemon's own limits on a scan (MaxScanTime) and on reading a stream
// (ReadTimeout), both 120 s by default, so only a daemon that has stopped
// answering meets it. Process-wide; ValueError unless positive.
double default_timeout();
void set_default_timeout(double seconds);

class ClamdNetworkSocket {
 public:
  static constexpr size_t kChunkBytes = 64 * 1024;
  // The longest reply read; a longer one is a ClamdResponseError.
  static constexpr size_t kMaxReplyBytes = 64 * 1024;

  // No connection is made here. `timeout` (seconds) bounds the connection
  // and every wait for the daemon; none takes default_timeout().
  ClamdNetworkSocket(std::string host, int port, std::optional<double> timeout = std::nullopt);

  // Fills `buffer` with up to `capacity` bytes; 0 at the end.
  using Reader = std::function<size_t(char* buffer, size_t capacity)>;
  // Streams what `read` gives; the result is named "stream".
  ClamdScanResult instream(const Reader& read) const;
  // Asks the daemon to scan `path` as it sees the file system.
  ClamdScanResult scan(const std::string& path) const;

  const std::string& host() const { return host_; }
  int port() const { return port_; }
  const std::optional<double>& timeout() const { return timeout_; }

 private:
  std::string host_;
  int port_;
  std::optional<double> timeout_;
};

}  // namespace vorn_tessary::virus_scanner
