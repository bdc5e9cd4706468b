/*
 * Runs the raw OCR loader against a scripted local service and checks what it sends, what it
 * returns and which coded error a load ends in. A test sets the fake's submit and poll answers,
 * calls load_raw on a temporary file, then reads back the requests the fake recorded. Where the
 * poll schedule matters, a step clock records the waits, so they can be compared number by number.
 * failure_of turns a coded error into its class name and message, which lets tables of cases state
 * the expected outcome as text.
 */
#include "vorn_tessary/loader/pdf/ostra_vision_ocr_raw_loader.h"

#include <regex>

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "testing/ostra_ocr_fake.h"
#include "testing/step_clock.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/pdf/internal/service_test_support.h"

namespace vorn_tessary::loader::pdf {
namespace {

using vorn_testing::LogCapture;
using vorn_testing::OstraOcrFake;
using vorn_testing::ScriptedAnswer;

// The two statuses play different parts: the outer one ends the polling, the inner one decides
// whether the data is returned.
constexpr const char* kFinished =
    R"({"status": "FINISHED", "data": {"status": "SUCCESS", "read": {"pages": [1]}}})";

using vorn_testing::StepClock;

// A scanned PDF's bytes as the service receives them.
struct ScanFile : vorn_testing::TempFile {
  // Files built with the default bytes share their content under different names, which the cache
  // test relies on; the multipart test expects these very bytes in the body.
  explicit ScanFile(const std::string& name = "scan.pdf", const std::string& bytes = "%PDF-1.4 scan")
      : TempFile(name, bytes) {}
};

// A loader with the fake's endpoint, the given clock and its credentials.
std::shared_ptr<OSTRAVisionOCRRawLoader> loader_for(OstraOcrFake& fake, std::shared_ptr<StepClock> clock,
                                                    double timeout = 900) {
  // The password holds a non-ASCII letter so that the Authorization check covers its encoding too,
  // and the API key holds a text the log records can be searched for.
  auto loader =
      std::make_shared<OSTRAVisionOCRRawLoader>("ana", "pässword", "k3y-s3cret", fake.endpoint(), timeout);
  loader->set_wait_clock(std::move(clock));
  return loader;
}

// The coded error a load ends in, by class name, with its message.
std::pair<std::string, std::string> failure_of(const std::function<void()>& load) {
  // Coded errors alone are caught; an exception of another type leaves the function and fails the
  // test.
  try {
    load();
  } catch (const BaseTessaryError& e) {
    return {e.name(), e.what()};
  }
  return {"none", ""};
}

TEST(OSTRAVisionOCRRawLoader, ChecksCredentialsWhenBuiltAndPerCall) {
  using Opt = std::optional<std::string>;
  // One or two credentials are refused at construction, before there is a loader to call.
  EXPECT_THROW(OSTRAVisionOCRRawLoader(Opt(), Opt(), Opt("k")), InvalidConfigError);
  EXPECT_THROW(OSTRAVisionOCRRawLoader(Opt("u"), Opt("p"), Opt()), InvalidConfigError);
  ScanFile scan;
  const std::string incomplete =
      "The OSTRA Vision OCR credentials are incomplete. Please provide the username, password, "
      "and API key together";
  const std::string missing =
      "The OSTRA Vision OCR credentials are missing. Please provide the username, password, and API key.";
  OSTRAVisionOCRRawLoader none;
  // Three empty texts count as given, so this loader can be built, yet a load with it reports the
  // credentials as missing, as it does for none.
  OSTRAVisionOCRRawLoader empty(Opt(""), Opt(""), Opt(""));
  // The cases that use this loader fail before a request, so nothing has to listen at the address.
  OSTRAVisionOCRRawLoader full(Opt("u"), Opt("p"), Opt("k"), "http://127.0.0.1:9/x");
  struct Case {
    OSTRAVisionOCRRawLoader* loader;
    std::string source;
    Json options;
    std::string error;
    std::string message;
  };
  // Per-call credentials are taken as a whole set: a lone username is incomplete although the
  // constructor's password and key could fill the gaps. The message then points to the
  // constructor's set, an ending that a loader built without credentials does not give. Three
  // empty texts in the options replace the constructor's set, so the load reports missing
  // credentials.
  const Case cases[] = {
      {&none, scan.path, Json::object(), "InvalidConfigError", missing},
      {&empty, scan.path, Json::object(), "InvalidConfigError", missing},
      {&full,
       scan.path,
       {{"username", "v"}},
       "InvalidConfigError",
       incomplete + ", or leave all three empty to use the ones set at initialization."},
      {&none, scan.path, {{"password", "p"}, {"api_key", "k"}}, "InvalidConfigError", incomplete + "."},
      {&full,
       scan.path,
       {{"username", ""}, {"password", ""}, {"api_key", ""}},
       "InvalidConfigError",
       missing},
      // The extension is checked first, before any credential.
      {&none, "scan.pdf.docx", Json::object(), "UnsupportedFileExtensionError",
       "The file type 'docx' is not supported. Please use a file of type: pdf."},
      // An endpoint that is no URL fails before any request.
      {&full, scan.path, {{"endpoint", "http://[::1/ocr"}}, "UnexpectedError", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.dump() + " " + c.source);
    auto [error, message] = failure_of([&] { c.loader->load_raw(c.source, c.options); });
    EXPECT_EQ(error, c.error);
    // An empty expected message means the text is not compared; the URL case uses this.
    if (!c.message.empty()) {
      EXPECT_EQ(message, c.message);
    }
  }
}

TEST(OSTRAVisionOCRRawLoader, CacheKeyPrefixIsTheEndpointsApiName) {
  // Host, port, query, fragment, trailing slashes and the text after a semicolon drop out, so the
  // second endpoint gives the same prefix as the first. A path of slashes alone counts as empty
  // and yields the whole endpoint. The last row passes two UTF-8 bytes for one letter and expects
  // the six-character JSON escape, since a raw string leaves the backslash alone.
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/ocr/v1/general-document", R"({"api":"general-document"})"},
      {"https://other:8443/v2/general-document//?x=1#f", R"({"api":"general-document"})"},
      {"https://h/ocr/v1/general-document-layout-gpu", R"({"api":"general-document-layout-gpu"})"},
      {"https://h/a/b;params", R"({"api":"b"})"},
      {"https://h", R"({"api":"https://h"})"},
      {"https://h///", R"({"api":"https://h///"})"},
      {"https://h/\xc3\xa9", R"({"api":"\u00e9"})"},
  };
  for (const auto& [endpoint, want] : cases) {
    EXPECT_EQ(OSTRAVisionOCRRawLoader::build_cache_key_prefix(endpoint), want) << endpoint;
  }
  // The bracket of the IPv6 host is not closed. A direct call raises ValueError, while load_raw
  // reports such an endpoint as UnexpectedError.
  EXPECT_THROW(OSTRAVisionOCRRawLoader::build_cache_key_prefix("http://[::1/x"), ValueError);
}

TEST(OSTRAVisionOCRRawLoader, SubmitsOneMultipartRequestAndReturnsASynchronousAnswer) {
  OstraOcrFake fake;
  // The read key is there but null, so its presence is what counts, and the unknown key extra has
  // to come back untouched.
  fake.submit = {200, R"({"status": "SUCCESS", "read": null, "extra": 1})"};
  auto clock = std::make_shared<StepClock>();
  auto loader = loader_for(fake, clock);
  ScanFile scan;
  EXPECT_EQ(loader->load_raw(scan.path, Json::object()),
            loads(R"({"status": "SUCCESS", "read": null, "extra": 1})"));
  // Without a cache the second load sends again, which gives a second request id to compare.
  loader->load_raw(scan.path, Json::object());

  const auto posts = fake.requests("POST");
  ASSERT_EQ(posts.size(), 2u);
  const std::string& head = posts[0].head;
  EXPECT_TRUE(head.starts_with("POST /ocr/v1/general-document HTTP/1.1"));
  // The header encodes the UTF-8 bytes of the password: c3 a4 is the non-ASCII letter set in
  // loader_for.
  EXPECT_EQ(vorn_testing::header_of(head, "Authorization"), "Basic " + base64_encode("ana:p\xc3\xa4ssword"));
  EXPECT_EQ(vorn_testing::header_of(head, "x-api-key"), "k3y-s3cret");
  const std::string id = vorn_testing::header_of(head, "x-request-id");
  // The id has the form of a random UUID: the version digit 4 opens the third group, and 8, 9, a
  // or b the fourth.
  EXPECT_TRUE(
      std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  EXPECT_NE(vorn_testing::header_of(posts[1].head, "x-request-id"), id);
  // The text "multipart/form-data; boundary=" has 19 + 2 + 9 = 30 characters, so what follows is
  // the boundary. A header value shorter than that would make substr throw.
  const std::string boundary = vorn_testing::header_of(head, "Content-Type").substr(30);
  // Comparing byte for byte fixes the order of the parts, the lack of a Content-Type line in them
  // and the two dashes that close the body.
  EXPECT_EQ(posts[0].body,
            "--" + boundary +
                "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"scan.pdf\"\r\n\r\n"
                "%PDF-1.4 scan\r\n--" +
                boundary +
                "\r\nContent-Disposition: form-data; name=\"table\"\r\n\r\n"
                "true\r\n--" +
                boundary +
                "\r\nContent-Disposition: form-data; name=\"callback_url\"\r\n\r\n"
                "https://callback.invalid/webhook/ostra-ocr\r\n--" +
                boundary + "--\r\n");
  EXPECT_TRUE(fake.requests("GET").empty());
}

TEST(OSTRAVisionOCRRawLoader, MapsSubmitAnswersToCodedErrorsWithoutPolling) {
  struct Case {
    ScriptedAnswer answer;
    std::string error;
  };
  // SUCCESS without read fails, and so do PENDING and FINISHED, although both are job statuses a
  // poll understands. The row of 100000 nested brackets has to end as a failed request rather than
  // exhaust the stack.
  const Case cases[] = {
      {{415, "{}"}, "InvalidFileError"},
      {{401, R"({"status": "QUEUED"})"}, "UnauthorizedError"},  // the body of an error is not read
      {{403, ""}, "UnauthorizedError"},
      {{400, ""}, "RequestFailedError"},
      {{429, ""}, "RequestFailedError"},
      {{503, ""}, "RequestFailedError"},
      {{200, ""}, "RequestFailedError"},
      {{200, "OK"}, "RequestFailedError"},
      {{200, "[]"}, "RequestFailedError"},
      {{200, std::string(100000, '[') + std::string(100000, ']')}, "RequestFailedError"},
      {{200, R"({"status": "SUCCESS"})"}, "RequestFailedError"},  // no read payload
      {{200, R"({"status": "PENDING"})"}, "RequestFailedError"},
      {{200, R"({"status": "FINISHED"})"}, "RequestFailedError"},
      {{200, R"({"reason": "x"})"}, "RequestFailedError"},
      {{200, R"({"status": "FILE_INVALID_FORMAT", "reason": "not a pdf"})"}, "InvalidFileError"},
  };
  ScanFile scan;
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.answer.status) + " " + c.answer.body.substr(0, 40));
    // A new fake for each case makes the request count below cover a single load.
    OstraOcrFake fake;
    fake.submit = c.answer;
    auto loader = loader_for(fake, std::make_shared<StepClock>());
    EXPECT_EQ(failure_of([&] { loader->load_raw(scan.path, Json::object()); }).first, c.error);
    // One request in total rules out a repeated submit as well as a poll, even for 429 and 503,
    // which a poll would try again.
    EXPECT_EQ(fake.requests().size(), 1u);
  }
  EXPECT_EQ(log.count("OSTRA Vision OCR async submit failed for file '" + scan.path +
                          "' with status: FILE_INVALID_FORMAT and reason: not a pdf",
                      vorn_core::kWarning),
            1u);
  // An answer without a status is logged with None in its place.
  EXPECT_EQ(log.count("with status: None and reason: x"), 1u);
  // The capture was opened before the loop, so this searches the records of all the cases above;
  // s3cret is part of the API key.
  for (const auto& r : log.records()) {
    EXPECT_EQ(r.message.find("s3cret"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find("pässword"), std::string::npos) << r.message;
  }

  // A refused connection is a failed request; a missing file fails before it.
  OstraOcrFake gone;
  auto loader = loader_for(gone, std::make_shared<StepClock>());
  EXPECT_EQ(failure_of([&] { loader->load_raw(scan.dir.string() + "/missing.pdf", Json::object()); }).first,
            "UnexpectedError");
  // The server is still running here, so an empty list proves that nothing was sent. It must be
  // stopped after this check, not before.
  EXPECT_TRUE(gone.requests().empty());
  gone.server().stop();
  EXPECT_EQ(failure_of([&] { loader->load_raw(scan.path, Json::object()); }).first, "RequestFailedError");
}

TEST(OSTRAVisionOCRRawLoader, PollsAQueuedJobOnItsScheduleUntilItEnds) {
  ScanFile scan;
  {
    OstraOcrFake fake;
    fake.submit = {200, R"({"status": "QUEUED", "read": {}})"};  // queued wins over read
    // The job ends as FAILED, yet its data says SUCCESS: the status in the data decides, and the
    // data alone is returned.
    fake.polls = {{200, R"({"status": "QUEUED"})"},
                  {200, R"({"status": "FAILED", "data": {"status": "SUCCESS", "read": 7}})"}};
    auto clock = std::make_shared<StepClock>();
    // The endpoint gets two extra slashes. The submit keeps them, while the poll address drops
    // them before the request id is added.
    auto loader = std::make_shared<OSTRAVisionOCRRawLoader>("u", "p", "k", fake.endpoint() + "//");
    loader->set_wait_clock(clock);
    EXPECT_EQ(loader->load_raw(scan.path, Json::object()), loads(R"({"status": "SUCCESS", "read": 7})"));
    // The first poll goes out at once, so two polls need a single wait.
    EXPECT_EQ(clock->sleeps, std::vector<double>{2});
    const auto gets = fake.requests("GET");
    ASSERT_EQ(gets.size(), 2u);
    // The id the loader made for the submit also names the job: it is the last path segment and a
    // header of the polls.
    const std::string id = vorn_testing::header_of(fake.requests("POST")[0].head, "x-request-id");
    EXPECT_TRUE(gets[0].head.starts_with("GET /ocr/v1/general-document/" + id + " HTTP/1.1"));
    EXPECT_EQ(vorn_testing::header_of(gets[1].head, "x-request-id"), id);
    EXPECT_TRUE(fake.requests("POST")[0].head.starts_with("POST /ocr/v1/general-document// "));
  }
  // A job that stays busy: sleeps of 2, 4, 8, 16, then 30, the last cut to
  // the time left, and no poll after it.
  {
    OstraOcrFake fake;
    // The submit answer stays at the fake's default, which queues the job. Seven polls draw on
    // these two answers, so the last one repeats.
    fake.polls = {{503, ""}, {200, R"({"status": "PENDING"})"}};
    auto clock = std::make_shared<StepClock>();
    auto loader = loader_for(fake, clock, 100);
    LogCapture log;
    EXPECT_EQ(failure_of([&] { loader->load_raw(scan.path, Json::object()); }),
              std::make_pair(std::string("ProcessingTimeoutError"), std::string(ostra::TIMED_OUT_MESSAGE)));
    // The polls fall at 0, 2, 6, 14, 30, 60 and 90 seconds. With 90 of 100 seconds gone, the next
    // wait of 30 is cut to 10, and the load ends without an eighth poll.
    EXPECT_EQ(clock->sleeps, (std::vector<double>{2, 4, 8, 16, 30, 30, 10}));
    EXPECT_EQ(fake.requests("GET").size(), 7u);
    // The 503 came with the first poll; the PENDING answers after it do not clear it from the
    // message.
    EXPECT_EQ(log.count("timed out after 100 seconds. Last error: HTTP 503", vorn_core::kWarning), 1u);
  }
  // No time at all: nothing is sent.
  {
    OstraOcrFake fake;
    auto loader = loader_for(fake, std::make_shared<StepClock>(), 0);
    // A limit of 0 is reported as UnexpectedError, unlike a limit that runs out while polling.
    EXPECT_EQ(failure_of([&] { loader->load_raw(scan.path, Json::object()); }).first, "UnexpectedError");
    EXPECT_TRUE(fake.requests().empty());
  }
}

TEST(OSTRAVisionOCRRawLoader, ReadsEveryPollEnvelope) {
  struct Case {
    std::vector<ScriptedAnswer> polls;
    std::string error;  // "none": the data came back
    size_t gets;
  };
  // A bad file is recognised by the status in the data, whether the job is FINISHED or FAILED. Job
  // statuses match by exact case and must be text, and an ended job needs an object as its data.
  // 404 ends the load at the first poll, whereas 429 and 500 are polled again, hence the 3
  // requests in the last row.
  const Case cases[] = {
      {{{200, R"({"status": "FINISHED", "data": {"status": "FILE_INVALID_FORMAT"}})"}},
       "InvalidFileError",
       1},
      {{{200, R"({"status": "FAILED", "data": {"status": "FILE_INVALID_FORMAT"}})"}}, "InvalidFileError", 1},
      {{{200, R"({"status": "FINISHED"})"}}, "RequestFailedError", 1},
      {{{200, R"({"status": "FINISHED", "data": null})"}}, "RequestFailedError", 1},
      {{{200, R"({"status": "FINISHED", "data": [1]})"}}, "RequestFailedError", 1},
      {{{200, R"({"status": "SUCCESS"})"}}, "RequestFailedError", 1},
      {{{200, R"({"status": "queued"})"}}, "RequestFailedError", 1},
      {{{200, R"({"status": ["QUEUED"]})"}}, "RequestFailedError", 1},
      {{{200, " \r\n "}}, "RequestFailedError", 1},
      {{{200, "null"}}, "RequestFailedError", 1},
      {{{200, "OK"}}, "RequestFailedError", 1},
      {{{404, ""}}, "RequestFailedError", 1},
      {{{403, ""}}, "UnauthorizedError", 1},
      {{{429, ""}, {500, ""}, {200, kFinished}}, "none", 3},
  };
  ScanFile scan;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.polls[0].body);
    OstraOcrFake fake;
    fake.polls = c.polls;
    auto loader = loader_for(fake, std::make_shared<StepClock>());
    EXPECT_EQ(failure_of([&] { loader->load_raw(scan.path, Json::object()); }).first, c.error);
    EXPECT_EQ(fake.requests("GET").size(), c.gets);
  }
  LogCapture log;
  OstraOcrFake fake;
  // The empty error text in the data gives way to its reason, blur, while the job's own reason is
  // logged apart as the job error.
  fake.polls = {
      {200,
       R"({"status": "FINISHED", "reason": "job", "data": {"status": "OCR_FAILED", "error": "", "reason": "blur"}})"}};
  auto loader = loader_for(fake, std::make_shared<StepClock>());
  // failure_of serves here to absorb the coded error, so that the test goes on to the log record.
  failure_of([&] { loader->load_raw(scan.path, Json::object()); });
  EXPECT_EQ(
      log.count("failed with data status: OCR_FAILED and error: blur. Job status: FINISHED, job error: job"),
      1u);
}

using vorn_testing::MapCache;

TEST(OSTRAVisionOCRRawLoader, CachesByContentAndSurvivesAFailingCache) {
  OstraOcrFake fake;
  fake.submit = {200, R"({"status": "SUCCESS", "read": 1})"};
  auto cache = std::make_shared<MapCache>();
  OSTRAVisionOCRRawLoader loader("u", "p", "k", fake.endpoint(), 900, cache);
  // The second file has the bytes of the first under another name and an upper-case extension,
  // which the loader accepts; the third differs in its bytes.
  ScanFile one("one.pdf"), copy("copy.PDF"), other("other.pdf", "%PDF other");

  loader.load_raw(one.path, Json::object());
  EXPECT_EQ(loader.load_raw(copy.path, Json::object()), loads(R"({"status": "SUCCESS", "read": 1})"));
  EXPECT_EQ(fake.requests().size(), 1u);  // the copy came from the cache
  loader.load_raw(other.path, Json::object());
  EXPECT_EQ(fake.requests().size(), 2u);
  // Another API name is another entry; credentials play no part.
  loader.load_raw(one.path, {{"endpoint", fake.server().url() + "/ocr/v1/general-document-layout"}});
  EXPECT_EQ(fake.requests().size(), 3u);
  loader.load_raw(one.path, {{"username", "x"}, {"password", "y"}, {"api_key", "z"}});
  EXPECT_EQ(fake.requests().size(), 3u);
  // The letter k is this loader's API key and occurs in neither API name, so finding it in a cache
  // key would mean a credential got in.
  for (const auto& [key, value] : cache->entries) EXPECT_EQ(key.find('k'), std::string::npos);

  // An empty object is a hit too.
  for (auto& [key, value] : cache->entries) value = Json::object();
  // The stored values were just replaced, so the empty object can come from nowhere but the cache.
  // Taking it for no entry would cost a fourth request.
  EXPECT_EQ(loader.load_raw(one.path, Json::object()), Json::object());
  EXPECT_EQ(fake.requests().size(), 3u);
  cache->entries.clear();
  LogCapture log;
  // With both directions failing, the load falls back to the service, still returns its answer and
  // leaves one warning for the read and one for the write.
  cache->fail_reads = cache->fail_writes = true;
  EXPECT_EQ(loader.load_raw(one.path, Json::object()), loads(R"({"status": "SUCCESS", "read": 1})"));
  EXPECT_EQ(log.count("Failed to retrieve cache for source: " + one.path + " due to cache down",
                      vorn_core::kWarning),
            1u);
  EXPECT_EQ(
      log.count("Failed to store cache for source: " + one.path + " due to disk full", vorn_core::kWarning),
      1u);
  // A failed load stores nothing.
  cache->fail_reads = cache->fail_writes = false;
  fake.submit = {500, ""};
  EXPECT_THROW(loader.load_raw(other.path, Json::object()), RequestFailedError);
  // The entries were cleared and the writes since then failed, so an entry found here would come
  // from the load that just threw.
  EXPECT_TRUE(cache->entries.empty());
  // Credentials are checked before the cache is read.
  OSTRAVisionOCRRawLoader anonymous(std::nullopt, std::nullopt, std::nullopt, fake.endpoint(), 900, cache);
  // Plants an entry under the key this load would look up. If the cache were read first, the load
  // would return the empty object instead of throwing.
  cache->entries[vorn_datastore::generate_content_cache_key(
      one.path, OSTRAVisionOCRRawLoader::build_cache_key_prefix(fake.endpoint()))] = Json::object();
  EXPECT_THROW(anonymous.load_raw(one.path, Json::object()), InvalidConfigError);
}

TEST(OSTRAVisionOCRRawLoader, AnInterruptEndsAPoll) {
  // The job stays queued: only the interrupt, sent as the first poll
  // arrives, ends the load (its own time-out is minutes away).
  OstraOcrFake fake;
  fake.polls = {{200, R"({"status": "QUEUED"})"}};
  auto op = std::make_shared<Interruption>();
  fake.on_poll = [op] { op->interrupt(std::make_exception_ptr(std::runtime_error("stop"))); };
  // No step clock is set, so the loader waits on the system clock and the interrupt has to cut
  // that short.
  OSTRAVisionOCRRawLoader loader("u", "p", "k", fake.endpoint());
  ScanFile scan;
  // load_raw takes no interruption argument; it meets this one through the scope, which therefore
  // has to be open before the call.
  InterruptionScope scope(op);
  EXPECT_THROW(loader.load_raw(scan.path, Json::object()), Interrupted);
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf
