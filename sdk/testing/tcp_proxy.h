// A loopback TCP proxy for tests: forwards 127.0.0.1:<port> to a target
// port, and can be stopped (listener and open connections closed, so the
// server looks gone) and started again on the same port.
//   TcpProxy proxy(9200);
//   proxy.stop();   // clients now get "connection refused"
//   proxy.start();
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn_testing {

// Relays bytes between loopback clients and a target port, and can simulate an outage. start()
// opens the listener and its accept thread; accept_loop() dials the target for each client and
// hands the pair to a thread running pump(). stop() shuts the sockets down to wake those threads,
// then joins them. The mutex guards the running flag, the pipe threads and the open descriptors.
class TcpProxy {
 public:
  explicit TcpProxy(int target_port) : target_(target_port) { start(); }
  ~TcpProxy() { stop(); }
  int port() const { return port_; }

  void start() {
    std::lock_guard<std::mutex> lock(mu_);
    if (running_) return;
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 on the first start lets the kernel choose; the number read back below is kept, so a
    // restart binds the same port.
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(listen_fd_, 64);
    running_ = true;
    acceptor_ = std::thread([this, fd = listen_fd_] { accept_loop(fd); });
  }

  void stop() {
    std::vector<std::thread> pipes;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!running_) return;
      running_ = false;
      ::shutdown(listen_fd_, SHUT_RDWR);
      ::close(listen_fd_);
      // Shutdown only wakes a pump blocked in poll(); closing the descriptors is left to pump()
      // itself.
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
      pipes.swap(pipes_);
    }
    // Joined with the mutex released, because accept_loop() may need it to finish.
    acceptor_.join();
    for (auto& t : pipes) t.join();
    std::lock_guard<std::mutex> lock(mu_);
    open_.clear();
  }

 private:
  void accept_loop(int fd) {
    while (true) {
      int client = ::accept(fd, nullptr, nullptr);
      if (client < 0) return;
      int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<uint16_t>(target_));
      // An unreachable target costs only this client its connection; the loop goes on accepting.
      if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      std::lock_guard<std::mutex> lock(mu_);
      // stop() may have run during the connect. A pipe added after its swap would miss both the
      // shutdown and the join.
      if (!running_) {
        ::close(client);
        ::close(server);
        return;
      }
      open_.push_back(client);
      open_.push_back(server);
      pipes_.emplace_back([client, server] { pump(client, server); });
    }
  }

  static void pump(int a, int b) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buf[65536];
    while (::poll(fds, 2, -1) > 0) {
      bool done = false;
      for (int i = 0; i < 2 && !done; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        // Index 1 - i is the opposite socket. End of stream, an error or a short send on either
        // side ends both directions.
        if (n <= 0 || ::send(fds[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
          done = true;
        }
      }
      if (done) break;
    }
    ::shutdown(a, SHUT_RDWR);
    ::shutdown(b, SHUT_RDWR);
    ::close(a);
    ::close(b);
  }

  int target_;
  int port_ = 0;
  int listen_fd_ = -1;
  bool running_ = false;
  std::mutex mu_;
  std::thread acceptor_;
  std::vector<std::thread> pipes_;
  std::vector<int> open_;
};

}  // namespace vorn_testing
