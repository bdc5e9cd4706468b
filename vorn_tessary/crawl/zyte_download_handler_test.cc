/*
 * Runs real crawls through the handler against a scripted local server and checks both ends.
 * ZyteApiFake records what the handler sends and answers by the "url" parameter, ZyteSpider
 * collects pages and failures into an Outcome, and crawl_through() joins them with settings that
 * point the handler at the fake. Script the fake before the crawl; read its recorded parameters
 * and heads after it. One request runs at a time, so results and recordings can be compared by
 * position.
 */
#include "vorn_tessary/crawl/zyte_download_handler.h"

#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "testing/scripted_lm_server.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/crawl/engine.h"

namespace vorn_tessary::crawl {
namespace {

using vorn_testing::ScriptedAnswer;

const char kKey[] = "zk-secret-0042";

// A loopback stand-in for the Zyte API: POST /v1/extract with a JSON body
// answers the page or the error scripted for its "url" (an unknown URL
// answers the service's 520 problem document); every request's head and
// parameter object are recorded.
class ZyteApiFake {
 public:
  ZyteApiFake() {
    server_.set_handler(
        [this](const std::string& head, const std::string& body) { return answer(head, body); });
  }
  std::string api_url() const { return server_.url() + "/v1/"; }
  // The page the service answers for `url`: the body comes back as
  // "browserHtml" when the request asked for it, else Base64.
  void page(const std::string& url, long status, std::string body, std::string final_url = "") {
    // The lock is needed because the server calls answer() while the test's own thread may use the
    // same maps.
    std::lock_guard<std::mutex> lock(mu_);
    pages_[url] = {status, std::move(body), final_url.empty() ? url : final_url};
    // answer() looks at errors first, so an earlier error for this URL has to go or the page would
    // stay hidden.
    answers_.erase(url);
  }
  void error(const std::string& url, int status, std::string problem) {
    std::lock_guard<std::mutex> lock(mu_);
    // A page already scripted for the URL stays stored, but the error wins over it.
    answers_[url] = ScriptedAnswer{status, std::move(problem)};
  }
  std::vector<Json> params() {
    std::lock_guard<std::mutex> lock(mu_);
    return params_;
  }
  std::vector<std::string> heads() {
    std::lock_guard<std::mutex> lock(mu_);
    return heads_;
  }

 private:
  // The page's answer is made when asked, so that the parameters decide
  // how its body travels.
  std::optional<ScriptedAnswer> answer(const std::string& head, const std::string& body) {
    Json params = loads(body);
    std::lock_guard<std::mutex> lock(mu_);
    // Recorded before the path is checked, so a request to a wrong path still shows up in params()
    // and heads().
    heads_.push_back(head);
    params_.push_back(params);
    // rfind with position 0 is a prefix test; the space after "extract" rules out longer paths.
    if (head.rfind("POST /v1/extract ", 0) != 0) return ScriptedAnswer{404, "{}"};
    const std::string url = params.value("url", "");
    if (auto it = answers_.find(url); it != answers_.end()) return it->second;
    auto page = pages_.find(url);
    if (page == pages_.end()) {
      return ScriptedAnswer{
          520,
          R"({"type": "/download/temporary-error", "title": "Temporary Downloading Error", "status": 520})"};
    }
    // The gzip header is sent although the body is not compressed, so that a test can see the
    // handler drop it.
    Json out = {{"url", page->second.final_url},
                {"statusCode", page->second.status},
                {"httpResponseHeaders", Json::array({{{"name", "Content-Type"}, {"value", "text/plain"}},
                                                     {{"name", "Content-Encoding"}, {"value", "gzip"}}})}};
    if (params.value("browserHtml", false)) {
      out["browserHtml"] = page->second.body;
    } else {
      out["httpResponseBody"] = base64_encode(page->second.body);
    }
    return ScriptedAnswer{200, dump_compact(out)};
  }

  struct Page {
    long status;
    std::string body;
    std::string final_url;
  };
  vorn_testing::ScriptedLMServer server_;
  std::mutex mu_;
  std::map<std::string, Page> pages_;
  std::map<std::string, ScriptedAnswer> answers_;
  std::vector<Json> params_;
  std::vector<std::string> heads_;
};

struct Outcome {
  std::vector<Response> pages;
  std::vector<Failure> failures;
};

// Requests `requests` in order, one at a time, through the Zyte handler.
class ZyteSpider : public Spider {
 public:
  // Keeps a reference to out, which has to live until the crawl is over.
  ZyteSpider(Requests requests, Outcome& out) : requests_(std::move(requests)), out_(out) {}
  Json custom_settings() const override {
    // With a single request in flight, pages and recorded parameters keep the order of the start
    // requests.
    return {{"DOWNLOAD_HANDLERS", {{"http", kZyteDownloadHandler}, {"https", kZyteDownloadHandler}}},
            {"CONCURRENT_REQUESTS", 1}};
  }
  Requests start_requests() override {
    for (Request& r : requests_) {
      // Collects the failures that reach the spider; a failed attempt that is retried is not
      // expected here, only the final one.
      r.errback = [this](const Failure& f, Requests&) { out_.failures.push_back(f); };
    }
    return requests_;
  }
  void parse(const Response& r, Requests&) override { out_.pages.push_back(r); }

 private:
  Requests requests_;
  Outcome& out_;
};

Outcome crawl_through(const ZyteApiFake& fake, Requests requests, Json settings = Json::object()) {
  register_zyte_download_handler();
  Settings s;
  s.set("LOG_LEVEL", "CRITICAL", kPriorityProject);
  s.set("ZYTE_API_URL", fake.api_url(), kPriorityProject);
  s.set("ZYTE_API_KEY", kKey, kPriorityProject);
  // Set at command-line priority so that a test's entries override the project values above, such
  // as an empty ZYTE_API_KEY over kKey.
  for (const auto& [name, value] : settings.items()) s.set(name, value, kPriorityCmdline);
  Outcome out;
  Crawler crawler(std::make_shared<ZyteSpider>(std::move(requests), out), std::move(s));
  crawler.crawl();
  return out;
}

// A null automap leaves the meta key out altogether, which is not the same as an empty object.
Request get(std::string url, Json automap = nullptr) {
  Request r;
  r.url = std::move(url);
  if (!automap.is_null()) r.meta["zyte_api_automap"] = std::move(automap);
  return r;
}

TEST(ZyteDownloadHandler, TurnsTheServiceAnswersIntoResponses) {
  ZyteApiFake fake;
  fake.page("https://shop.example/a", 200, "<p>rendered</p>", "https://shop.example/a/");
  // The length 6 is given because the literal starts with a NUL byte, which would otherwise end
  // the string at once. Bytes that are not text also show that the Base64 path keeps them intact.
  fake.page("https://shop.example/raw", 200, std::string("\x00\xff%PDF", 6));
  Request post = get("https://shop.example/raw");
  post.method = "POST";
  post.body = "q=1";
  Outcome out = crawl_through(fake, {get("https://shop.example/a", {{"browserHtml", true}}), post});

  ASSERT_EQ(out.pages.size(), 2u);
  const Response& rendered = out.pages[0];
  EXPECT_EQ(rendered.url, "https://shop.example/a/");  // the service followed a redirect
  EXPECT_EQ(rendered.status, 200);
  EXPECT_EQ(rendered.body, "<p>rendered</p>");
  EXPECT_EQ(rendered.meta()["zyte_api_automap"], Json({{"browserHtml", true}}));
  EXPECT_EQ(rendered.handler, kZyteDownloadHandler);
  // The service answers bodies decoded, so its Content-Encoding is dropped.
  ASSERT_EQ(rendered.headers.size(), 1u);
  EXPECT_EQ(rendered.headers[0], std::make_pair(std::string("Content-Type"), std::string("text/plain")));
  EXPECT_EQ(out.pages[1].body, std::string("\x00\xff%PDF", 6));

  const std::vector<Json> params = fake.params();
  ASSERT_EQ(params.size(), 2u);
  // Asking for browserHtml keeps httpResponseBody out of the parameters; the raw request below
  // gets it by default.
  EXPECT_EQ(params[0],
            Json({{"url", "https://shop.example/a"}, {"httpResponseHeaders", true}, {"browserHtml", true}}));
  EXPECT_EQ(params[1], Json({{"url", "https://shop.example/raw"},
                             {"httpResponseBody", true},
                             {"httpResponseHeaders", true},
                             {"httpRequestMethod", "POST"},
                             {"httpRequestBody", base64_encode("q=1")}}));
  // The key is the Basic user with an empty password.
  const std::string auth = "Authorization: Basic " + base64_encode(std::string(kKey) + ":");
  for (const std::string& head : fake.heads()) EXPECT_NE(head.find(auth), std::string::npos) << head;
}

TEST(ZyteDownloadHandler, ReportsServiceErrorsWithTheirStatusAndRetriesTemporaryOnes) {
  // One row per outcome. api_status picks a service error, otherwise page_status is the site's own
  // status inside a 200 answer. api_calls counts the first attempt and the retries: 1 + 2 = 3 by
  // default, 1 + 1 = 2 with RETRY_TIMES 1.
  struct Case {
    const char* name;
    int api_status;  // 0: the service answers the page
    long page_status;
    Json settings;
    Failure::Kind kind;
    long status;
    size_t api_calls;
  };
  const Case cases[] = {
      {"a refused request is not retried", 400, 0, Json::object(), Failure::kHttpStatus, 400, 1},
      {"a temporary error is retried twice", 520, 0, Json::object(), Failure::kTransport, 520, 3},
      {"a rate limit is retried too", 429, 0, {{"RETRY_TIMES", 1}}, Failure::kTransport, 429, 2},
      {"the site's own error status", 0, 404, Json::object(), Failure::kHttpStatus, 404, 1},
      {"a page over DOWNLOAD_MAXSIZE", 0, 200, {{"DOWNLOAD_MAXSIZE", 10}}, Failure::kTooLarge, 0, 1},
      {"no key: nothing is sent", 0, 200, {{"ZYTE_API_KEY", ""}}, Failure::kHandler, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZyteApiFake fake;
    const std::string url = "https://shop.example/p";
    // A body of 100 bytes passes the default limit but exceeds the DOWNLOAD_MAXSIZE of 10. That
    // answer still fits the transfer's own cap of 2 * 10 + 1048576 bytes, so it is the check after
    // decoding that reports kTooLarge, with status left at 0.
    fake.page(url, c.page_status, std::string(100, 'x'));
    if (c.api_status) {
      fake.error(url, c.api_status,
                 R"({"type": "/request/invalid", "title": "Invalid Request", "status": )" +
                     std::to_string(c.api_status) + R"(, "detail": "The url is not allowed."})");
    }
    Outcome out = crawl_through(fake, {get(url)}, c.settings);
    EXPECT_TRUE(out.pages.empty());
    ASSERT_EQ(out.failures.size(), 1u);
    EXPECT_EQ(out.failures[0].kind, c.kind);
    EXPECT_EQ(out.failures[0].status, c.status);
    // The request travels through the callback by moves, so this shows that it arrives whole in
    // the failure.
    EXPECT_EQ(out.failures[0].request.url, url);
    EXPECT_EQ(fake.params().size(), c.api_calls);
    if (c.api_status) {
      EXPECT_NE(out.failures[0].message.find("The url is not allowed."), std::string::npos)
          << out.failures[0].message;
    }
  }
}

TEST(ZyteDownloadHandler, NeverLogsTheKey) {
  vorn_testing::LogCapture log;
  ZyteApiFake fake;
  fake.page("https://shop.example/ok", 200, "ok");
  fake.error("https://shop.example/bad", 401, R"({"type": "/auth/key-not-found", "status": 401})");
  // The three URLs take different paths: a page, a 401 refusal, and an unscripted URL that gets
  // the fake's 520. DEBUG replaces the CRITICAL level of crawl_through(), which would leave little
  // to inspect.
  Outcome out = crawl_through(
      fake,
      {get("https://shop.example/ok"), get("https://shop.example/bad"), get("https://shop.example/gone")},
      {{"LOG_LEVEL", "DEBUG"}});
  EXPECT_EQ(out.pages.size(), 1u);
  EXPECT_EQ(out.failures.size(), 2u);
  const std::vector<vorn_testing::LoggedRecord> records = log.records();
  // Without a minimum number of records the loop below could pass by checking nothing.
  EXPECT_GT(records.size(), 5u);
  // The Basic form reveals the key as plainly as the key itself, so both are searched for.
  const std::string encoded = base64_encode(std::string(kKey) + ":");
  for (const auto& r : records) {
    EXPECT_EQ(r.message.find(kKey), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find(encoded), std::string::npos) << r.message;
  }
  for (const Failure& f : out.failures) EXPECT_EQ(f.message.find(kKey), std::string::npos) << f.message;
}

}  // namespace
}  // namespace vorn_tessary::crawl
