// A scripted chat-completions server on 127.0.0.1 for tests and benchmarks:
// one thread per connection (keep-alive), each request answered by the first
// rule whose text occurs in the request body and that has uses left, else by
// the default answer; an answer may wait before it is sent. It records every
// request and counts the requests in flight (received, not yet answered),
// keeping the highest count seen.
//   ScriptedLMServer server;
//   server.set_default({200, ScriptedLMServer::completion(R"({"concepts": []})")});
//   server.add_rule("ObligationExtractionOutput", {429, "{}"}, 1);
//   std::string base_url = server.url() + "/v1";
#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "vorn_tessary/base/testing/loopback_http_server.h"

namespace vorn_testing {

struct ScriptedAnswer {
  int status = 200;
  std::string body;
  double delay_seconds = 0;
  bool hang_up = false;   // close the connection without answering
  std::string headers{};  // extra header lines, each ending in "\r\n"
};

struct LMRequestRecord {
  std::string head;  // request line and headers
  std::string body;
};

class ScriptedLMServer {
 public:
  ScriptedLMServer() : connections_(256, [this](int c) { serve(c); }) {}
  ~ScriptedLMServer() { stop(); }
  ScriptedLMServer(const ScriptedLMServer&) = delete;
  ScriptedLMServer& operator=(const ScriptedLMServer&) = delete;

  // Stops accepting and ends every connection; later calls do nothing.
  void stop() { connections_.stop(); }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(connections_.port()); }
  int port() const { return connections_.port(); }

  // A chat-completions answer whose message content is `content`.
  static std::string completion(const std::string& content) {
    std::string quoted = "\"";
    for (char ch : content) {
      unsigned char c = static_cast<unsigned char>(ch);
      if (c == '"' || c == '\\') {
        quoted += '\\';
        quoted += ch;
      } else if (c < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        quoted += buf;
      } else {
        quoted += ch;
      }
    }
    quoted += '"';
    return R"({"id": "chatcmpl-1", "object": "chat.completion", "choices": [{"index": 0, )"
           R"("message": {"role": "assistant", "content": )" +
           quoted + R"(}, "finish_reason": "stop"}]})";
  }

  void set_default(ScriptedAnswer answer) {
    std::lock_guard<std::mutex> lock(mu_);
    default_ = std::move(answer);
  }
  // `uses` below 0: unlimited.
  void add_rule(std::string match, ScriptedAnswer answer, int uses = -1) {
    std::lock_guard<std::mutex> lock(mu_);
    rules_.push_back({std::move(match), std::move(answer), uses});
  }
  // A handler answers before the rules, from the request line, headers and
  // body; none leaves the request to the rules. It runs on the connection's
  // thread, without the server's lock.
  using Handler =
      std::function<std::optional<ScriptedAnswer>(const std::string& head, const std::string& body)>;
  void set_handler(Handler handler) {
    std::lock_guard<std::mutex> lock(mu_);
    handler_ = std::move(handler);
  }
  void clear_rules() {
    std::lock_guard<std::mutex> lock(mu_);
    rules_.clear();
  }

  std::vector<LMRequestRecord> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  size_t request_count() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_.size();
  }
  int in_flight() const { return in_flight_.load(); }
  int max_in_flight() const { return max_in_flight_.load(); }
  // Forgets the recorded requests and the highest in-flight count.
  void reset_counts() {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.clear();
    max_in_flight_ = in_flight_.load();
  }
  // Keep no request bodies (long benchmarks).
  void set_recording(bool on) { recording_ = on; }

 private:
  struct Rule {
    std::string match;
    ScriptedAnswer answer;
    int uses;
  };

  ScriptedAnswer choose(const std::string& head, const std::string& body) {
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(mu_);
      handler = handler_;
    }
    if (handler) {
      if (std::optional<ScriptedAnswer> answer = handler(head, body)) return *answer;
    }
    std::lock_guard<std::mutex> lock(mu_);
    for (Rule& r : rules_) {
      if (r.uses == 0 || body.find(r.match) == std::string::npos) continue;
      if (r.uses > 0) --r.uses;
      return r.answer;
    }
    return default_;
  }

  void serve(int c) {
    std::string data;
    char buf[65536];
    bool open = true;
    auto read_more = [&] {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n > 0) data.append(buf, static_cast<size_t>(n));
      return n > 0;
    };
    while (open && !connections_.stopping()) {
      size_t header_end;
      while ((header_end = data.find("\r\n\r\n")) == std::string::npos && (open = read_more())) {
      }
      if (!open) break;
      std::string head = data.substr(0, header_end);
      std::string lower = head;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      size_t length = 0;
      size_t at = lower.find("content-length:");
      if (at != std::string::npos) length = std::stoul(lower.substr(at + 15));
      const bool close_after = lower.find("connection: close") != std::string::npos;
      while (data.size() < header_end + 4 + length && (open = read_more())) {
      }
      if (!open) break;
      std::string body = data.substr(header_end + 4, length);
      data.erase(0, header_end + 4 + length);
      const int now = ++in_flight_;
      int seen = max_in_flight_.load();
      while (now > seen && !max_in_flight_.compare_exchange_weak(seen, now)) {
      }
      ScriptedAnswer answer = choose(head, body);
      {
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back({std::move(head), recording_ ? std::move(body) : std::string()});
      }
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                 std::chrono::duration<double>(answer.delay_seconds));
      while (!connections_.stopping() && std::chrono::steady_clock::now() < until) {
        auto left = until - std::chrono::steady_clock::now();
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
      }
      if (answer.hang_up) {
        --in_flight_;
        break;
      }
      std::string out = "HTTP/1.1 " + std::to_string(answer.status) +
                        " Scripted\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(answer.body.size()) + "\r\n" + answer.headers +
                        (close_after ? "Connection: close\r\n" : "") + "\r\n" + answer.body;
      // Answered once sent: the count drops before the client can send again.
      --in_flight_;
      ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
      if (close_after) break;
    }
  }

  std::atomic<bool> recording_{true};
  std::mutex mu_;
  std::vector<Rule> rules_;
  Handler handler_;
  ScriptedAnswer default_{200, completion("{}")};
  std::vector<LMRequestRecord> requests_;
  std::atomic<int> in_flight_{0};
  std::atomic<int> max_in_flight_{0};
  ConnectionThreads connections_;  // last: started once the rest is there
};

}  // namespace vorn_testing
