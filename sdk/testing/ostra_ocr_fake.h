// A loopback stand-in for the OSTRA vision OCR service: it answers the
// multipart submit (POST to the endpoint) with one scripted answer and each
// poll (GET <endpoint>/<request id>) with the next scripted answer, the last
// one repeating; it records every request. The envelopes are those the
// service documents: {"status": "QUEUED"} while a job runs, then
// {"status": "FINISHED", "data": {"status": "SUCCESS", "read": ...}}.
//   OstraOcrFake ocr;
//   ocr.submit = {200, R"({"status": "QUEUED"})"};
//   ocr.polls = {{200, R"({"status": "PENDING"})"}, {200, finished}};
//   OSTRAVisionOCRRawLoader loader("u", "p", "k", ocr.endpoint());
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "testing/scripted_lm_server.h"

namespace vorn_testing {

class OstraOcrFake {
 public:
  OstraOcrFake() {
    server_.set_handler([this](const std::string& head, const std::string&) {
      std::lock_guard<std::mutex> lock(mu_);
      if (head.starts_with("POST ")) return submit;
      ++polls_served_;
      if (on_poll) on_poll();
      if (polls.empty()) return ScriptedAnswer{404, ""};
      return polls[std::min(polls_served_ - 1, polls.size() - 1)];
    });
  }
  // The general-document endpoint of this fake.
  std::string endpoint() const { return server_.url() + "/ocr/v1/general-document"; }
  std::vector<LMRequestRecord> requests() { return server_.requests(); }
  // The requests whose request line starts with `method`.
  std::vector<LMRequestRecord> requests(const std::string& method) {
    std::vector<LMRequestRecord> out;
    for (LMRequestRecord& r : server_.requests()) {
      if (r.head.starts_with(method + " ")) out.push_back(std::move(r));
    }
    return out;
  }
  ScriptedLMServer& server() { return server_; }

  // Set before a load.
  ScriptedAnswer submit{200, R"({"status": "QUEUED"})"};
  std::vector<ScriptedAnswer> polls;
  // Runs on the server's thread as each poll arrives, before its answer.
  std::function<void()> on_poll;

 private:
  std::mutex mu_;
  size_t polls_served_ = 0;
  ScriptedLMServer server_;
};

// The header value named `name` (any case) in a recorded request head, or "".
inline std::string header_of(const std::string& head, std::string name) {
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) return "";
  size_t start = at + 3 + name.size();
  while (start < head.size() && head[start] == ' ') ++start;
  return head.substr(start, head.find("\r\n", start) - start);
}

}  // namespace vorn_testing
