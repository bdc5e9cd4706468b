// A small scripted web site on 127.0.0.1 for crawl tests: every request is answered
// by a handler from its method, path (with query) and head; an answer may
// wait first or stream an endless body. Keep-alive, one thread per
// connection; each path's hits are counted.
//   ScriptedSite site([](const SiteRequest& r) {
//     if (r.path == "/") return SiteAnswer::html("<a href='/a'>a</a>");
//     return SiteAnswer{404};
//   });
//   std::string root = site.url() + "/";
#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "testing/loopback_http_server.h"

namespace vorn_testing {

struct SiteRequest {
  std::string method;
  std::string path;  // with the query
  std::string head;  // request line and headers
};

struct SiteAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  double delay_seconds = 0;
  bool endless = false;  // a body without length that never ends

  static SiteAnswer of(int code) { return {code, {}, "", 0, false}; }
  static SiteAnswer html(std::string body, std::string type = "text/html; charset=utf-8") {
    return {200, {{"Content-Type", std::move(type)}}, std::move(body), 0, false};
  }
  static SiteAnswer redirect(int status, std::string location) {
    return {status, {{"Location", std::move(location)}}, "", 0, false};
  }
};

class ScriptedSite {
 public:
  using Handler = std::function<SiteAnswer(const SiteRequest&)>;
  explicit ScriptedSite(Handler handler)
      : handler_(std::move(handler)), connections_(512, [this](int c) { serve(c); }) {}
  ~ScriptedSite() { connections_.stop(); }
  ScriptedSite(const ScriptedSite&) = delete;
  ScriptedSite& operator=(const ScriptedSite&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(connections_.port()); }
  int hits(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
  }
  int total_hits() {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (const auto& [p, count] : hits_) n += count;
    return n;
  }
  std::vector<SiteRequest> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  void serve(int c) {
    std::string data;
    char buf[65536];
    while (!connections_.stopping()) {
      size_t end;
      bool open = true;
      while ((end = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) {
          open = false;
          break;
        }
        data.append(buf, static_cast<size_t>(n));
      }
      if (!open) break;
      SiteRequest request;
      request.head = data.substr(0, end);
      data.erase(0, end + 4);  // GET requests only: no body
      size_t sp = request.head.find(' ');
      request.method = request.head.substr(0, sp);
      request.path = request.head.substr(sp + 1, request.head.find(' ', sp + 1) - sp - 1);
      {
        std::lock_guard<std::mutex> lock(mu_);
        ++hits_[request.path];
        requests_.push_back(request);
      }
      SiteAnswer answer = handler_(request);
      auto until = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(static_cast<long>(answer.delay_seconds * 1000));
      while (!connections_.stopping() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " X\r\n";
      for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
      if (answer.endless) {
        out += "Connection: close\r\n\r\n";
        if (::send(c, out.data(), out.size(), MSG_NOSIGNAL) < 0) break;
        const std::string chunk(64 * 1024, 'x');
        while (!connections_.stopping() && ::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
        }
        break;
      }
      out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n" + answer.body;
      if (::send(c, out.data(), out.size(), MSG_NOSIGNAL) < 0) break;
    }
  }

  Handler handler_;
  std::mutex mu_;
  std::map<std::string, int> hits_;
  std::vector<SiteRequest> requests_;
  ConnectionThreads connections_;  // last: started once the rest is there
};

}  // namespace vorn_testing
