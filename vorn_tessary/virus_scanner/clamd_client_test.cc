// The reply grammar, and the client against servers that misbehave (the
// real daemon is tested from Python, python/tests/test_virus_scanner.py).
#include "vorn_tessary/virus_scanner/clamd_client.h"

#include <thread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vorn_tessary/base/testing/loopback_http_server.h"

namespace vorn_tessary::virus_scanner {
namespace {

TEST(ClamdReply, ReadsLinesByTheGrammar) {
  using R = std::optional<std::string>;
  const std::vector<std::pair<std::string, ClamdScanResult>> cases = {
      {std::string("stream: OK\0", 11), {{"stream", "OK", R()}}},
      {"stream: Eicar-Test-Signature FOUND", {{"stream", "FOUND", R("Eicar-Test-Signature")}}},
      {"/a: b: No such file or directory. ERROR", {{"/a: b", "ERROR", R("No such file or directory.")}}},
      {"/x: OK\n/y: Sig FOUND\n", {{"/x", "OK", R()}, {"/y", "FOUND", R("Sig")}}},
      {"", {}},
      // A detection mentioned anywhere in a line is one.
      {"stream: Eicar FOUND OK", {{"stream", "FOUND", R("Eicar")}}},
      {"stream: Eicar FOUND ERROR", {{"stream", "FOUND", R("Eicar")}}},
      {"stream: OK\nstream: Eicar-Signature FOUND",
       {{"stream", "OK", R()}, {"stream", "FOUND", R("Eicar-Signature")}}},
  };
  for (const auto& [reply, want] : cases) EXPECT_EQ(parse_clamd_reply(reply), want) << reply;
  for (const char* bad : {"INSTREAM size limit exceeded. ERROR", "stream: ok", "garbage", "stream:OK",
                          "stream: all clear OK"}) {
    EXPECT_THROW(parse_clamd_reply(bad), ClamdResponseError) << bad;
  }
}

// A loopback server that accepts one connection and runs `serve` on it.
class FakeDaemon {
 public:
  explicit FakeDaemon(std::function<void(int)> serve) {
    listener_ = vorn_testing::listen_on_loopback(4, port_);
    thread_ = std::thread([this, serve] {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd >= 0) {
        serve(fd);
        ::close(fd);
      }
    });
  }
  ~FakeDaemon() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_;
  int port_;
  std::thread thread_;
};

TEST(ClamdNetworkSocket, MisbehavingServersFail) {
  // Silent: accepts, reads, never answers.
  {
    FakeDaemon silent([](int fd) {
      char buf[256];
      while (::recv(fd, buf, sizeof buf, 0) > 0) {  // until the client gives up
      }
    });
    ClamdNetworkSocket clamd("127.0.0.1", silent.port(), 0.3);
    EXPECT_THROW(clamd.scan("/tmp/x"), TimeoutError);
  }
  // Megabytes of reply.
  {
    FakeDaemon chatty([](int fd) {
      char buf[256];
      ::recv(fd, buf, sizeof buf, 0);
      std::string junk(1 << 20, 'a');
      ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
    });
    ClamdNetworkSocket clamd("127.0.0.1", chatty.port(), 5.0);
    EXPECT_THROW(clamd.scan("/tmp/x"), ClamdResponseError);
  }
  // Nothing listens.
  int port;
  {
    FakeDaemon gone([](int) {});
    port = gone.port();
    ClamdNetworkSocket(("127.0.0.1"), port, 1.0).scan("/tmp/x");  // the one accept
  }
  EXPECT_THROW(ClamdNetworkSocket("127.0.0.1", port, 1.0).scan("/tmp/x"), OSError);
}

}  // namespace
}  // namespace vorn_tessary::virus_scanner
