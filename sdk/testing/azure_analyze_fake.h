// A loopback stand-in for an Azure AI Document Intelligence resource: the
// analyze request (POST .../documentModels/<model>:analyze) gets `analyze`
// (by default 202 Accepted with an Operation-Location on this fake), each
// poll of that location the next of `polls` (the last repeats), as the
// service's REST API documents them; every request is recorded.
//   AzureAnalyzeFake azure;
//   azure.polls = {{200, AzureAnalyzeFake::running()}, {200, AzureAnalyzeFake::succeeded(R"({"pages":
//   []})")}}; AzureAIDocumentIntelligenceRawLoader loader(azure.url(), "key");
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "testing/scripted_lm_server.h"

namespace vorn_testing {

class AzureAnalyzeFake {
 public:
  AzureAnalyzeFake() {
    analyze = accepted();
    server_.set_handler([this](const std::string& head, const std::string&) {
      std::lock_guard<std::mutex> lock(mu_);
      if (head.starts_with("POST ")) {
        ++analyzed_;
        return analyze_script.empty() ? analyze
                                      : analyze_script[std::min(analyzed_ - 1, analyze_script.size() - 1)];
      }
      ++polled_;
      if (polls.empty()) return ScriptedAnswer{404, ""};
      return polls[std::min(polled_ - 1, polls.size() - 1)];
    });
  }
  std::string url() const { return server_.url(); }
  // 202 with the Operation-Location of a result on this fake.
  ScriptedAnswer accepted() const {
    return {202, "", 0, false,
            "Operation-Location: " + url() +
                "/documentintelligence/documentModels/prebuilt-layout/analyzeResults/"
                "r-1?api-version=2024-11-30\r\n"};
  }
  static std::string running() { return R"({"status": "running"})"; }
  static std::string succeeded(const std::string& analyze_result) {
    return R"({"status": "succeeded", "createdDateTime": "2024-01-01T00:00:00Z", "analyzeResult": )" +
           analyze_result + "}";
  }
  // The error body the service answers: {"error": {"code", "message", "innererror"}}.
  static std::string error(const std::string& code, const std::string& inner_code = "") {
    return R"({"error": {"code": ")" + code + R"(", "message": "failed")" +
           (inner_code.empty() ? ""
                               : R"(, "innererror": {"code": ")" + inner_code + R"(", "message": "x"})") +
           "}}";
  }
  std::vector<LMRequestRecord> requests() { return server_.requests(); }
  ScriptedLMServer& server() { return server_; }

  // Set before a load: one answer for every analyze, or a script of them.
  ScriptedAnswer analyze;
  std::vector<ScriptedAnswer> analyze_script;
  std::vector<ScriptedAnswer> polls;

 private:
  std::mutex mu_;
  size_t analyzed_ = 0;
  size_t polled_ = 0;
  ScriptedLMServer server_;
};

}  // namespace vorn_testing
