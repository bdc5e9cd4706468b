/*
 * Checks that the loader speaks the service's analyze-then-poll protocol, turns bad answers into
 * coded errors, keeps to its time limit and caches results. Each load runs against a scripted fake
 * HTTP service, and a step clock takes the place of real waiting, so sleeps can be compared as
 * plain numbers. Script the fake's answers before loading, then read its recorded requests, mostly
 * by count. Failing loads go through one helper that also looks for the key in the error.
 */
#include "vorn_tessary/loader/pdf/azure_ai_document_intelligence_raw_loader.h"

#include <gtest/gtest.h>

#include "testing/azure_analyze_fake.h"
#include "testing/log_capture.h"
#include "testing/step_clock.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/pdf/internal/service_test_support.h"

namespace vorn_tessary::loader::pdf {
namespace {

using vorn_testing::AzureAnalyzeFake;
using vorn_testing::LogCapture;
using vorn_testing::ScriptedAnswer;
using vorn_testing::StepClock;

constexpr const char* kKey = "az-k3y-s3cret";
constexpr const char* kResult = R"({"apiVersion": "2024-11-30", "pages": [{"pageNumber": 1}]})";

// A PDF's bytes as the service receives them.
struct PdfFile : vorn_testing::TempFile {
  // The bytes are the same whatever the name, so two files made here differ in path only; the
  // cache test needs that, and the request body test encodes the same text again.
  explicit PdfFile(const std::string& name = "report.pdf") : TempFile(name, "%PDF-1.7 body") {}
};

std::shared_ptr<AzureAIDocumentIntelligenceRawLoader> azure_loader_for(
    AzureAnalyzeFake& fake, std::shared_ptr<StepClock> clock,
    std::shared_ptr<vorn_datastore::BaseHybridCache> cache = nullptr, double timeout = 900) {
  // The endpoint gets a trailing slash, yet the request line expected below starts with a single
  // one, so the loader has to join the two without doubling it.
  auto loader =
      std::make_shared<AzureAIDocumentIntelligenceRawLoader>(fake.url() + "/", kKey, cache, timeout);
  // Without this the loader falls back to the system clock and the retry and poll tests would wait
  // for real.
  loader->set_wait_clock(std::move(clock));
  return loader;
}

// Gives the name of the coded error that load raises, or "none" if it returns. An exception of
// another type passes through and fails the calling test.
std::string azure_failure_of(const std::function<void()>& load) {
  try {
    load();
  } catch (const BaseTessaryError& e) {
    // EXPECT rather than ASSERT: a fatal assertion needs a void function, and the name must still
    // be returned after a leak is recorded.
    EXPECT_EQ(std::string(e.what()).find(kKey), std::string::npos);
    EXPECT_EQ(e.debug_info().dump().find(kKey), std::string::npos);
    return e.name();
  }
  return "none";
}

TEST(AzureAIDocumentIntelligenceRawLoader, CacheKeyPrefixNamesModelAndSortedFeatures) {
  using Raw = AzureAIDocumentIntelligenceRawLoader;
  EXPECT_EQ(Raw::build_cache_key_prefix("prebuilt-layout", Json::array()),
            R"({"features":[],"model_id":"prebuilt-layout"})");
  EXPECT_EQ(Raw::build_cache_key_prefix("m", {"ocrHighResolution", "formulas"}),
            Raw::build_cache_key_prefix("m", {"formulas", "ocrHighResolution"}));
  // A null model id stays null, and the two UTF-8 bytes come out as the six ASCII characters of
  // the escape, sorted after "b".
  EXPECT_EQ(Raw::build_cache_key_prefix(Json(), {"\xc3\xa9", "b"}),
            R"({"features":["b","\u00e9"],"model_id":null})");
  // Null is not taken for an empty list, which is accepted above.
  EXPECT_THROW(Raw::build_cache_key_prefix("m", Json()), TypeError);
}

TEST(AzureAIDocumentIntelligenceRawLoader, AnalyzesAndPollsAsTheRestApiDocuments) {
  AzureAnalyzeFake fake;
  fake.polls = {{200, AzureAnalyzeFake::running(), 0, false, "Retry-After: 2\r\n"},
                {200, AzureAnalyzeFake::running()},
                {200, AzureAnalyzeFake::succeeded(kResult)}};
  auto clock = std::make_shared<StepClock>();
  // The upper-case extension has to pass the name check.
  PdfFile pdf("report.PDF");
  LogCapture log;
  EXPECT_EQ(
      azure_loader_for(fake, clock)->load_raw(pdf.path, {{"features", {"ocrHighResolution", "formulas"}}}),
      loads(kResult));
  EXPECT_EQ(clock->sleeps, (std::vector<double>{2, 1}));  // the service's Retry-After, then our second

  const auto requests = fake.requests();
  // One analyze and three polls. Fatal, because the lines below index into the list.
  ASSERT_EQ(requests.size(), 4u);
  // Features go out in the caller's order with the comma escaped; only the cache key sorts them.
  EXPECT_TRUE(requests[0].head.starts_with(
      "POST /documentintelligence/documentModels/prebuilt-layout:analyze?api-version=2024-11-30"
      "&features=ocrHighResolution%2Cformulas HTTP/1.1"));
  EXPECT_EQ(requests[0].body, "{\"base64Source\":\"" + base64_encode("%PDF-1.7 body") + "\"}");
  // Polls need the key header as much as the first request does.
  for (const auto& r : requests)
    EXPECT_NE(r.head.find(std::string("Ocp-Apim-Subscription-Key: ") + kKey), std::string::npos);
  EXPECT_TRUE(requests[1].head.starts_with(
      "GET /documentintelligence/documentModels/prebuilt-layout/analyzeResults/r-1?"));
  for (const auto& r : log.records()) EXPECT_EQ(r.message.find(kKey), std::string::npos);
}

TEST(AzureAIDocumentIntelligenceRawLoader, MapsServiceAnswersToCodedErrors) {
  struct Case {
    const char* name;
    // Left empty, the fake's own answer to the analyze request stands, and the cases that script
    // only polls count on it being an acceptance.
    std::vector<ScriptedAnswer> analyze;
    std::vector<ScriptedAnswer> polls;
    std::string error;
    size_t requests;
  };
  // The "failed analysis" case drops the first 10 characters and puts the rest behind its own
  // opening, so this text must begin with {"error": and one space; its last brace then closes the
  // new object.
  const std::string invalid = AzureAnalyzeFake::error("InvalidRequest", "InvalidContent");
  // Request counts include retries and polls: 503 then accepted is 503, retry, poll, so 3. The 429
  // case makes 1 + 3 requests although Retry-After names a year; waiting that long would break the
  // 900 second limit and end in ProcessingTimeoutError instead. An Operation-Location on another
  // host must fail, since polls carry the key.
  const Case cases[] = {
      {"401", {{401, AzureAnalyzeFake::error("401")}}, {}, "UnauthorizedError", 1},
      {"403 with InvalidContent", {{403, invalid}}, {}, "InvalidFileError", 1},
      {"400 with InvalidContent", {{400, invalid}}, {}, "InvalidFileError", 1},
      {"404", {{404, AzureAnalyzeFake::error("NotFound")}}, {}, "RequestFailedError", 1},
      {"501 is not retried", {{501, ""}}, {}, "RequestFailedError", 1},
      {"429 retried three times",
       {{429, "", 0, false, "Retry-After: 31536000\r\n"}},
       {},
       "RequestFailedError",
       4},
      {"503 then accepted", {{503, ""}, {0, ""}}, {{200, AzureAnalyzeFake::succeeded("{}")}}, "none", 3},
      {"failed analysis",
       {},
       {{200, R"({"status": "failed", "error": )" + invalid.substr(10)}},
       "InvalidFileError",
       2},
      {"failed without detail", {}, {{200, R"({"status": "failed"})"}}, "RequestFailedError", 2},
      {"unknown status", {}, {{200, R"({"status": "paused"})"}}, "RequestFailedError", 2},
      {"no analyzeResult", {}, {{200, R"({"status": "succeeded"})"}}, "RequestFailedError", 2},
      {"not JSON", {}, {{200, "<html>"}}, "RequestFailedError", 2},
      {"nested too deep",
       {},
       {{200, std::string(100000, '[') + std::string(100000, ']')}},
       "RequestFailedError",
       2},
      {"no Operation-Location", {{202, ""}}, {}, "RequestFailedError", 1},
      {"Operation-Location elsewhere",
       {{202, "", 0, false, "Operation-Location: http://198.51.100.7/analyzeResults/1\r\n"}},
       {},
       "RequestFailedError",
       1},
  };
  PdfFile pdf;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each case, so its request count starts at zero.
    AzureAnalyzeFake fake;
    fake.analyze_script = c.analyze;
    for (ScriptedAnswer& a : fake.analyze_script) {
      // Status 0 in the table marks an acceptance, which can be filled in only once this case's
      // fake exists.
      if (a.status == 0) a = fake.accepted();
    }
    fake.polls = c.polls;
    EXPECT_EQ(azure_failure_of([&] {
                azure_loader_for(fake, std::make_shared<StepClock>())->load_raw(pdf.path, Json::object());
              }),
              c.error);
    EXPECT_EQ(fake.requests().size(), c.requests);
  }
}

TEST(AzureAIDocumentIntelligenceRawLoader, AnAnalysisThatNeverEndsTimesOut) {
  AzureAnalyzeFake fake;
  // The single scripted answer is given again for every later poll.
  fake.polls = {{200, AzureAnalyzeFake::running(), 0, false, "Retry-After: 4\r\n"}};
  auto clock = std::make_shared<StepClock>();
  PdfFile pdf;
  EXPECT_EQ(azure_failure_of(
                [&] { azure_loader_for(fake, clock, nullptr, 10)->load_raw(pdf.path, Json::object()); }),
            "ProcessingTimeoutError");
  // Of the 10 seconds, two waits of 4 leave 2, so the third is cut to 2. The limit is then reached
  // and no fourth poll is sent: one analyze and three polls make 4 requests.
  EXPECT_EQ(clock->sleeps, (std::vector<double>{4, 4, 2}));
  EXPECT_EQ(fake.requests().size(), 4u);
}

using vorn_testing::MapCache;

TEST(AzureAIDocumentIntelligenceRawLoader, CachesByContentModelAndFeatures) {
  AzureAnalyzeFake fake;
  fake.polls = {{200, AzureAnalyzeFake::succeeded(kResult)}};
  auto cache = std::make_shared<MapCache>();
  auto loader = azure_loader_for(fake, std::make_shared<StepClock>(), cache);
  PdfFile a("a.pdf"), copy("copy.pdf");
  loader->load_raw(a.path, {{"features", {"x", "y"}}});
  // Another path and the features reversed, but the same content and set, so the count stays at
  // the first load's analyze and poll.
  EXPECT_EQ(loader->load_raw(copy.path, {{"features", {"y", "x"}}}), loads(kResult));
  EXPECT_EQ(fake.requests().size(), 2u);
  loader->load_raw(a.path, {{"features", {"x"}}});
  EXPECT_EQ(fake.requests().size(), 4u);
  // Overwriting the stored results lets a hit be told from a new analysis, which would return
  // kResult.
  for (auto& [key, value] : cache->entries) value = Json::object();
  EXPECT_EQ(loader->load_raw(a.path, {{"features", {"x"}}}), Json::object());  // an empty entry is a hit
  EXPECT_EQ(fake.requests().size(), 4u);

  // The cache is asked before the credentials: a loader without them serves
  // a cached result, and on a miss refuses after the cache read.
  for (const char* endpoint : {"", "http://127.0.0.1:9/"}) {
    SCOPED_TRACE(endpoint);
    AzureAIDocumentIntelligenceRawLoader keyless(endpoint, "", cache);
    EXPECT_EQ(keyless.load_raw(a.path, {{"features", {"x"}}}), Json::object());
    // Opened after the hit above, so the count below covers the miss alone.
    LogCapture miss;
    const size_t stored = cache->entries.size();
    EXPECT_EQ(azure_failure_of([&] {
                keyless.load_raw(a.path, {{"features", {"z"}}});
              }),
              "InvalidConfigError");
    EXPECT_EQ(miss.count("Cache: BaseHybridCache; cache_key: ", vorn_core::kInfo), 1u);
    EXPECT_EQ(cache->entries.size(), stored);
  }
  EXPECT_EQ(fake.requests().size(), 4u);
  // Null features fail before the cache or the service is asked.
  EXPECT_EQ(azure_failure_of([&] { loader->load_raw(a.path, {{"features", nullptr}}); }), "UnexpectedError");

  LogCapture log;
  // A broken cache costs only a warning for the read and one for the write; the load still returns
  // the service's result.
  cache->fail_reads = cache->fail_writes = true;
  EXPECT_EQ(loader->load_raw(a.path, Json::object()), loads(kResult));
  EXPECT_EQ(
      log.count("Failed to retrieve cache for source: " + a.path + " due to cache down", vorn_core::kWarning),
      1u);
  EXPECT_EQ(
      log.count("Failed to store cache for source: " + a.path + " due to disk full", vorn_core::kWarning),
      1u);
  EXPECT_EQ(azure_failure_of([&] { loader->load_raw((a.dir / "gone.pdf").string(), Json::object()); }),
            "UnexpectedError");
  // No such file was created either, so this error rather than the one above shows that the name
  // is checked before the file is opened.
  EXPECT_EQ(azure_failure_of([&] { loader->load_raw(a.path + ".bak", Json::object()); }),
            "UnsupportedFileExtensionError");
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf
