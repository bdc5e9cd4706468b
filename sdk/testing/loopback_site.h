// A small web site on 127.0.0.1 for browser tests: each path answers with
// its page (status, header lines, body, an optional delay before the
// answer), unknown paths with 404; keep-alive connections, one thread each;
// every requested path is recorded.
//   LoopbackSite site;
//   site.page("/", {200, "<p>hello</p>"});
//   browse(site.url("/"));
#pragma once
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/loopback_http_server.h"

namespace vorn_testing {

class LoopbackSite {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::string headers = "Content-Type: text/html; charset=utf-8\r\n";
    double delay_seconds = 0;
  };

  LoopbackSite() {
    fd_ = vorn_testing::listen_on_loopback(64, port_);
    acceptor_ = std::thread([this] {
      while (true) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::lock_guard<std::mutex> lock(mu_);
        if (stop_) {
          ::close(c);
          return;
        }
        clients_.push_back(c);
        threads_.emplace_back([this, c] { serve(c); });
      }
    });
  }
  ~LoopbackSite() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
      for (int c : clients_) ::shutdown(c, SHUT_RDWR);
    }
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
    for (auto& t : threads_) t.join();
    for (int c : clients_) ::close(c);
  }

  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }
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
    while (!stop_) {
      size_t end;
      while ((end = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) return;
        data.append(buf, static_cast<size_t>(n));
      }
      std::string line = data.substr(0, data.find("\r\n"));
      data.erase(0, end + 4);
      size_t sp = line.find(' ');
      std::string path = line.substr(sp + 1, line.find(' ', sp + 1) - sp - 1);
      Answer a{404, "missing"};
      {
        std::lock_guard<std::mutex> lock(mu_);
        seen_.push_back(path);
        if (auto it = pages_.find(path); it != pages_.end()) a = it->second;
      }
      auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(a.delay_seconds));
      while (!stop_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::string out = "HTTP/1.1 " + std::to_string(a.status) + " X\r\n" + a.headers +
                        "Cache-Control: no-store\r\nContent-Length: " + std::to_string(a.body.size()) +
                        "\r\n\r\n" + a.body;
      if (::send(c, out.data(), out.size(), MSG_NOSIGNAL) < 0) return;
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> clients_;
  std::vector<std::thread> threads_;
  std::map<std::string, Answer> pages_;
  std::vector<std::string> seen_;
};

}  // namespace vorn_testing
