// A small web site on 127.0.0.1 for browser tests: each path answers with
// its page (status, header lines, body, an optional delay before the
// answer), unknown paths with 404; keep-alive connections, one thread each;
// every requested path is recorded.
//   LoopbackSite site;
//   site.page("/", {200, "<p>hello</p>"});
//   browse(site.url("/"));
#pragma once
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "testing/loopback_http_server.h"

namespace vorn_testing {

// Serves canned pages from memory to real HTTP clients. Tests register answers with page(), while
// each connection's thread runs serve(), which reads a request head, records its path, copies the
// matching answer and sends it, then goes round for the next request. The mutex guards the page
// table and the recorded paths, which tests and connection threads share; waiting and sending
// happen outside it.
class LoopbackSite {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    // Pasted unchanged into the response head, so each header line has to end with its own CRLF.
    std::string headers = "Content-Type: text/html; charset=utf-8\r\n";
    double delay_seconds = 0;
  };

  LoopbackSite() : connections_(64, [this](int c) { serve(c); }) {}
  ~LoopbackSite() { connections_.stop(); }

  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(connections_.port()) + path;
  }
  int port() const { return connections_.port(); }
  void page(const std::string& path, Answer answer) {
    std::lock_guard<std::mutex> lock(mu_);
    pages_[path] = std::move(answer);
  }
  std::vector<std::string> paths() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  void serve(int c) {
    std::string data;
    char buf[8192];
    while (!connections_.stopping()) {
      size_t end;
      while ((end = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) return;
        data.append(buf, static_cast<size_t>(n));
      }
      std::string line = data.substr(0, data.find("\r\n"));
      // Keeps bytes past the blank line: they start the next request on this connection.
      data.erase(0, end + 4);
      size_t sp = line.find(' ');
      // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, giving the 6 characters "/a?x=1";
      // the query is part of the lookup key.
      std::string path = line.substr(sp + 1, line.find(' ', sp + 1) - sp - 1);
      Answer a{404, "missing"};
      {
        std::lock_guard<std::mutex> lock(mu_);
        seen_.push_back(path);
        if (auto it = pages_.find(path); it != pages_.end()) a = it->second;
      }
      auto until =
          std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                 std::chrono::duration<double>(a.delay_seconds));
      // Sleeps in short slices so that stopping the site need not sit out a long delay.
      while (!connections_.stopping() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::string out = "HTTP/1.1 " + std::to_string(a.status) + " X\r\n" + a.headers +
                        "Cache-Control: no-store\r\nContent-Length: " + std::to_string(a.body.size()) +
                        "\r\n\r\n" + a.body;
      if (::send(c, out.data(), out.size(), MSG_NOSIGNAL) < 0) return;
    }
  }

  std::mutex mu_;
  std::map<std::string, Answer> pages_;
  std::vector<std::string> seen_;
  ConnectionThreads connections_;  // last: started once the rest is there
};

}  // namespace vorn_testing
