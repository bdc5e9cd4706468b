/*
 * Talks to a clamd daemon over TCP and turns its textual replies into verdicts. instream and scan
 * each open a Connection of their own, send a NUL-terminated command, read the reply and pass it
 * to parse_clamd_reply, which splits it into lines for parse_line and parse_grammar. The socket is
 * non-blocking: connect, send and recv fall back on wait when they would block, and wait polls in
 * short slices to observe interrupts and the time-out. A line that does not fit the grammar raises
 * ClamdResponseError.
 */
#include "vorn_tessary/virus_scanner/clamd_client.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vorn_tessary/base/interrupts.h"

namespace vorn_tessary::virus_scanner {
namespace {

using Clock = std::chrono::steady_clock;

std::string shown(std::string_view text) {
  return std::string(text.substr(0, 200)) + (text.size() > 200 ? "..." : "");
}

// One reply line by the grammar ^(.*): ((.+) )?(FOUND|OK|ERROR)$, with the
// name as long as the line allows (as a backtracking matcher takes it).
ClamdVerdict parse_grammar(std::string_view line) {
  for (std::string_view status : {"FOUND", "OK", "ERROR"}) {
    if (line.size() < status.size() || line.substr(line.size() - status.size()) != status) continue;
    std::string_view head = line.substr(0, line.size() - status.size());
    if (head.size() >= 2 && head.substr(head.size() - 2) == ": ") {
      return {std::string(head.substr(0, head.size() - 2)), std::string(status), std::nullopt};
    }
    if (head.empty() || head.back() != ' ') continue;
    // Tries the rightmost ": " first, so the name is as long as possible, and moves left while the
    // reason is empty. "stream: Eicar FOUND" has the 14-character head "stream: Eicar " with `at`
    // 6, so the reason is the 5 characters "Eicar". The search ends at 0, where at - 1 would wrap
    // round to npos and start again from the right.
    for (size_t at = head.rfind(": "); at != std::string_view::npos;
         at = at == 0 ? std::string_view::npos : head.rfind(": ", at - 1)) {
      std::string_view reason = head.substr(at + 2, head.size() - at - 3);
      if (!reason.empty()) {
        return {std::string(head.substr(0, at)), std::string(status), std::string(reason)};
      }
    }
  }
  throw ClamdResponseError("unexpected reply from clamd: " + shown(line));
}

// The line's verdict. A FOUND anywhere in the reason ("stream: Eicar FOUND
// OK") is a detection, named by what precedes it: a reply that mentions a
// detection never passes a file. An OK with a reason is no reply the daemon
// gives, so it is refused rather than read as clean.
ClamdVerdict parse_line(std::string_view line) {
  ClamdVerdict v = parse_grammar(line);
  if (!v.reason) return v;
  const std::string& reason = *v.reason;
  for (size_t at = reason.find("FOUND"); at != std::string::npos; at = reason.find("FOUND", at + 1)) {
    // FOUND must stand as a word, so "NOTFOUND" does not match. In "stream: Eicar FOUND OK" the
    // reason is "Eicar FOUND", `at` is 6, and the 5 characters before the space become the
    // signature.
    const bool starts = at == 0 || reason[at - 1] == ' ';
    const bool ends = at + 5 == reason.size() || reason[at + 5] == ' ';
    if (!starts || !ends) continue;
    std::string signature = reason.substr(0, at == 0 ? 0 : at - 1);
    v.status = "FOUND";
    v.reason = signature.empty() ? reason : signature;
    return v;
  }
  if (v.status == "OK") throw ClamdResponseError("unexpected reply from clamd: " + shown(line));
  return v;
}

class Connection {
 public:
  Connection(const std::string& host, int port, std::optional<double> timeout)
      : timeout_(timeout.value_or(default_timeout())) {
    check_interrupt();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
      throw OSError("cannot resolve clamd host " + host + ": " + ::gai_strerror(rc));
    }
    int err = ECONNREFUSED;
    for (addrinfo* a = found; a && fd_ < 0; a = a->ai_next) {
      int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
      if (fd < 0) {
        err = errno;
        continue;
      }
      // Each address gets the full time-out, counted from here.
      restart();
      if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0 || (errno == EINPROGRESS && wait(fd, POLLOUT, err))) {
        socklen_t len = sizeof err;
        // POLLOUT also comes for a failed connect; SO_ERROR holds the real outcome and puts it in
        // `err`.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
          fd_ = fd;
          continue;
        }
      } else if (errno != EINPROGRESS) {
        err = errno;
      }
      ::close(fd);
    }
    ::freeaddrinfo(found);
    if (fd_ < 0) {
      if (err == ETIMEDOUT) throw TimeoutError("connecting to clamd timed out");
      throw OSError("cannot connect to clamd at " + host + ":" + service + ": " + std::strerror(err));
    }
  }
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends all of `data`; false when the daemon closed its side (it may
  // have said why: read the reply).
  bool send(std::string_view data) {
    // One time-out covers the whole call, not each partial send.
    restart();
    while (!data.empty()) {
      // With MSG_NOSIGNAL a closed connection gives EPIPE instead of a SIGPIPE, which would by
      // default end the process.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EPIPE || errno == ECONNRESET) return false;
      if (errno != EAGAIN) throw OSError(std::string("sending to clamd failed: ") + std::strerror(errno));
      int err = 0;
      if (!wait(fd_, POLLOUT, err)) throw TimeoutError("clamd did not take the data in time");
    }
    return true;
  }

  // The reply up to its NUL or the end of the connection.
  std::string reply() {
    restart();
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > ClamdNetworkSocket::kMaxReplyBytes) {
          throw ClamdResponseError("the reply of clamd is longer than " +
                                   std::to_string(ClamdNetworkSocket::kMaxReplyBytes) + " bytes");
        }
        if (out.back() == '\0') break;
        continue;
      }
      if (n == 0) break;
      if (errno == EINTR) continue;
      // A reset ends the reply like a close, and what has arrived is still returned.
      if (errno == ECONNRESET) break;
      if (errno != EAGAIN) throw OSError(std::string("reading from clamd failed: ") + std::strerror(errno));
      int err = 0;
      if (!wait(fd_, POLLIN, err)) throw TimeoutError("clamd did not answer in time");
    }
    return out;
  }

 private:
  void restart() { started_ = Clock::now(); }

  // Waits for `events` in slices, observing interrupts; false on time-out.
  bool wait(int fd, short events, int& err) {
    for (;;) {
      check_interrupt();
      const double left = timeout_ - std::chrono::duration<double>(Clock::now() - started_).count();
      if (left <= 0) {
        err = ETIMEDOUT;
        return false;
      }
      // Rounded up, so the last slice is at least 1 ms and poll does not spin: 0.0504 s left gives
      // 51 ms, 3 s gives 200.
      const int slice = std::min(200, static_cast<int>(left * 1000) + 1);
      pollfd p{fd, events, 0};
      int rc = ::poll(&p, 1, slice);
      if (rc > 0) return true;
      if (rc < 0 && errno != EINTR) {
        err = errno;
        return false;
      }
    }
  }

  int fd_ = -1;
  double timeout_;
  Clock::time_point started_;
};

// Shared by the whole process; a Connection without its own time-out copies it when built, so a
// change affects later connections only.
std::atomic<double> default_timeout_seconds{300};

}  // namespace

double default_timeout() { return default_timeout_seconds.load(); }

void set_default_timeout(double seconds) {
  // Written as a negation so that NaN is refused too.
  if (!(seconds > 0)) throw ValueError("the default clamd time-out must be positive");
  default_timeout_seconds.store(seconds);
}

ClamdScanResult parse_clamd_reply(std::string_view reply) {
  ClamdScanResult out;
  size_t at = 0;
  while (at <= reply.size()) {
    // The length 2 is needed for the NUL to count as a separator. "a: OK\nb: OK\0" gives two
    // verdicts, empty lines are skipped, and an empty reply gives an empty list, not an OK.
    size_t end = reply.find_first_of(std::string_view("\n\0", 2), at);
    if (end == std::string_view::npos) end = reply.size();
    std::string_view line = reply.substr(at, end - at);
    if (!line.empty()) out.push_back(parse_line(line));
    at = end + 1;
  }
  return out;
}

// An absent time-out is stored as absent and resolved for each Connection, so set_default_timeout
// still reaches existing objects.
ClamdNetworkSocket::ClamdNetworkSocket(std::string host, int port, std::optional<double> timeout)
    : host_(std::move(host)), port_(port), timeout_(timeout) {}

ClamdScanResult ClamdNetworkSocket::instream(const Reader& read) const {
  Connection c(host_, port_, timeout_);
  // The length counts 9 letters and the NUL that ends the command; without it the view would stop
  // before the NUL.
  bool open = c.send(std::string_view("zINSTREAM\0", 10));
  std::string frame(4 + kChunkBytes, '\0');
  while (open) {
    check_interrupt();
    // The data goes after the 4 bytes kept for its big-endian length, so one send call carries
    // both. `read` must return at most kChunkBytes, and 0 at the end: that frame of length 0 is
    // sent too and tells the daemon the stream is complete.
    const size_t n = read(frame.data() + 4, kChunkBytes);
    const uint32_t size = htonl(static_cast<uint32_t>(n));
    std::memcpy(frame.data(), &size, 4);
    open = c.send(std::string_view(frame.data(), 4 + n));
    if (n == 0) break;
  }
  // A daemon that stopped taking the stream (its size limit) says why.
  return parse_clamd_reply(c.reply());
}

ClamdScanResult ClamdNetworkSocket::scan(const std::string& path) const {
  // A NUL ends the command, so a path holding one would be cut short and name another file.
  if (path.find('\0') != std::string::npos) throw ValueError("the path holds a NUL character");
  Connection c(host_, port_, timeout_);
  c.send("zSCAN " + path + std::string(1, '\0'));
  return parse_clamd_reply(c.reply());
}

}  // namespace vorn_tessary::virus_scanner
