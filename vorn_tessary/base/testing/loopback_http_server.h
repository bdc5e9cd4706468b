// A scripted HTTP server on 127.0.0.1 for tests: it answers each request
// with the next scripted response (the last one repeats) and records what it
// received.
//   LoopbackHttpServer server({{200, R"({"data": []})"}});
//   std::string url = server.url();  // http://127.0.0.1:<port>
#pragma once
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn_testing {

// A socket listening on 127.0.0.1 at a free port (written to `port`).
inline int listen_on_loopback(int backlog, int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  ::listen(fd, backlog);
  return fd;
}

// Accepts connections on a loopback port and serves each one on a thread
// of its own; a connection is closed once its serve function returns.
// stop() (also run by the destructor) stops accepting, shuts every open
// connection down, so that blocked reads return, and waits for the threads.
// Servers stop it first in their destructors, before what `serve` uses goes.
class ConnectionThreads {
 public:
  using Serve = std::function<void(int fd)>;
  ConnectionThreads(int backlog, Serve serve) : serve_(std::move(serve)) {
    fd_ = listen_on_loopback(backlog, port_);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~ConnectionThreads() { stop(); }
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  int port() const { return port_; }
  bool stopping() const { return stop_; }
  void stop() {
    if (stop_.exchange(true)) return;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (int c : clients_) ::shutdown(c, SHUT_RDWR);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

 private:
  void accept_loop() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::lock_guard<std::mutex> lock(mu_);
      if (stop_) {
        ::close(c);
        return;
      }
      clients_.push_back(c);
      threads_.emplace_back([this, c] {
        serve_(c);
        std::lock_guard<std::mutex> lock(mu_);
        clients_.erase(std::remove(clients_.begin(), clients_.end(), c), clients_.end());
        ::close(c);
      });
    }
  }

  Serve serve_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> clients_;
  std::vector<std::thread> threads_;
};

struct ScriptedResponse {
  int status;
  std::string body;
  std::string headers{};  // extra header lines, each ending in "\r\n"
};

struct RecordedRequest {
  std::string head;  // request line and headers
  std::string body;
};

class LoopbackHttpServer {
 public:
  explicit LoopbackHttpServer(std::vector<ScriptedResponse> script) : script_(std::move(script)) {
    fd_ = listen_on_loopback(16, port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackHttpServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<RecordedRequest> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string data;
      char buf[65536];
      size_t header_end = std::string::npos;
      size_t length = 0;
      while (true) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
        if (header_end == std::string::npos) {
          header_end = data.find("\r\n\r\n");
          if (header_end != std::string::npos) {
            std::string lower;
            for (char ch : data.substr(0, header_end)) lower += static_cast<char>(std::tolower(ch));
            size_t at = lower.find("content-length:");
            if (at != std::string::npos) length = std::stoul(lower.substr(at + 15));
          }
        }
        if (header_end != std::string::npos && data.size() >= header_end + 4 + length) break;
      }
      ScriptedResponse r;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (header_end != std::string::npos) {
          requests_.push_back({data.substr(0, header_end), data.substr(header_end + 4)});
        }
        r = script_[std::min(served_++, script_.size() - 1)];
      }
      std::string out = "HTTP/1.1 " + std::to_string(r.status) +
                        " X\r\nContent-Type: application/json\r\nConnection: close\r\n" + r.headers +
                        "Content-Length: " + std::to_string(r.body.size()) + "\r\n\r\n" + r.body;
      ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }

  std::vector<ScriptedResponse> script_;
  std::vector<RecordedRequest> requests_;
  std::mutex mu_;
  size_t served_ = 0;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vorn_testing
