// A loopback stand-in for the Adobe PDF Extract REST API: POST /token
// answers an access token, POST /assets an upload address and asset id on
// this fake, PUT of that address stores the file, POST
// /operation/extractpdf answers 201 with the job's location, each GET of
// that location the next of `polls` (the last repeats; by default "done"
// with a download address on this fake), and GET of the download address
// answers `archive`. Any answer can be replaced through `answers`
// ("POST /token" -> answer). Every request is recorded.
//   PdfExtractFake adobe;
//   adobe.archive = zip_of({{"structuredData.json", "{}"}});
//   AdobePDFExtractLoader loader("id", "secret", adobe.url());
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "testing/scripted_lm_server.h"
#include "testing/zip_builder.h"

namespace vorn_testing {

class PdfExtractFake {
 public:
  PdfExtractFake() {
    polls = {{200, R"({"status": "done", "resource": {"downloadUri": ")" + url() + R"(/download/1"}})"}};
    server_.set_handler([this](const std::string& head, const std::string&) {
      std::lock_guard<std::mutex> lock(mu_);
      const std::string line = head.substr(0, head.find(" HTTP/"));
      if (auto it = answers.find(line); it != answers.end()) return it->second;
      if (line == "POST /token")
        return ScriptedAnswer{200, R"({"access_token": "t0ken", "expires_in": 86399})"};
      if (line == "POST /assets") {
        return ScriptedAnswer{200, R"({"uploadUri": ")" + url() + R"(/upload/1", "assetID": "asset-1"})"};
      }
      if (line == "PUT /upload/1") return ScriptedAnswer{200, ""};
      if (line == "POST /operation/extractpdf") {
        return ScriptedAnswer{201, "", 0, false,
                              "location: " + url() + "/operation/extractpdf/job-1/status\r\n"};
      }
      if (line == "GET /operation/extractpdf/job-1/status")
        return polls[std::min(polled_++, polls.size() - 1)];
      if (line == "GET /download/1") return ScriptedAnswer{200, archive};
      return ScriptedAnswer{404, R"({"error": {"code": "NOT_FOUND", "message": "no such route"}})"};
    });
  }
  std::string url() const { return server_.url(); }
  std::vector<LMRequestRecord> requests() { return server_.requests(); }

  // Set before a load.
  std::vector<ScriptedAnswer> polls;
  std::string archive = zip_of({});
  std::map<std::string, ScriptedAnswer> answers;

 private:
  std::mutex mu_;
  size_t polled_ = 0;
  ScriptedLMServer server_;
};

}  // namespace vorn_testing
