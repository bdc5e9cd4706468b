// The transfer engine (vorn_tessary/base/http_client.h) and the URL guard
// against the scripted loopback servers the SDK tests share.
#include "vorn_tessary/base/http_client.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/testing/scripted_lm_server.h"
#include "vorn_tessary/base/testing/step_clock.h"
#include "vorn_tessary/base/url_guard.h"

namespace vorn_tessary {
namespace {

using vorn_testing::ScriptedAnswer;
using vorn_testing::ScriptedLMServer;

// The kind of transport error `request` ends in, or -1 for an answer.
int failure_kind(const HttpRequest& request, HttpResponse* answer = nullptr) {
  HttpClient http;
  try {
    HttpResponse r = http.send(request);
    if (answer) *answer = std::move(r);
    return -1;
  } catch (const HttpTransportError& e) {
    EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos) << e.what();
    return e.kind();
  }
}

// Restores the URL guard's defaults when a test ends.
struct GuardDefaults {
  ~GuardDefaults() {
    url_guard::allow_private_targets(false);
    url_guard::set_allowed_hosts({});
  }
};

TEST(HttpClient, CapsBodiesFollowsRedirectsInItsOwnLoopAndRefusesPrivateHops) {
  GuardDefaults restore;
  ScriptedLMServer server;
  const std::string port = std::to_string(server.port());
  const std::string to_localhost = "Location: http://localhost:" + port + "/next\r\n";
  struct Case {
    const char* name;
    std::vector<ScriptedAnswer> answers;  // in order; the last repeats
    size_t max_body;
    int max_redirects;
    std::vector<std::string> allowed_hosts;
    int want_kind;  // -1: an answer
    long want_status;
    size_t want_requests;
  };
  const Case cases[] = {
      {"body at the cap", {{200, "0123456789"}}, 10, 0, {}, -1, 200, 1},
      {"body over the cap", {{200, "0123456789!"}}, 10, 0, {}, HttpTransportError::kBodyTooLarge, 0, 1},
      {"redirect answered when not followed",
       {{302, "", 0, false, "Location: /again\r\n"}},
       100,
       0,
       {},
       -1,
       302,
       1},
      {"redirect loop",
       {{302, "", 0, false, "Location: /again\r\n"}},
       100,
       3,
       {},
       HttpTransportError::kTooManyRedirects,
       0,
       4},
      {"redirect on the same host",
       {{307, "", 0, false, "Location: /b\r\n"}, {200, "ok"}},
       100,
       3,
       {},
       -1,
       200,
       2},
      {"redirect from the caller's host to a private other host",
       {{302, "", 0, false, to_localhost}, {200, "ok"}},
       100,
       3,
       {},
       HttpTransportError::kRefused,
       0,
       1},
      {"the same, the host allowed",
       {{302, "", 0, false, to_localhost}, {200, "ok"}},
       100,
       3,
       {"LOCALHOST."},
       -1,
       200,
       2},
      {"redirect to another scheme",
       {{302, "", 0, false, "Location: file:///etc/passwd\r\n"}},
       100,
       3,
       {},
       HttpTransportError::kRefused,
       0,
       1},
      {"connection reset", {{200, "", 0, true}}, 100, 0, {}, HttpTransportError::kConnect, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_rules();
    server.reset_counts();
    for (size_t i = 0; i + 1 < c.answers.size(); ++i) server.add_rule("", c.answers[i], 1);
    server.set_default(c.answers.back());
    url_guard::set_allowed_hosts(c.allowed_hosts);
    HttpRequest request{.method = "POST",
                        .url = server.url() + "/a?token=s3cret",
                        .headers = {{"Authorization", "Bearer s3cret"}, {"Connection", "close"}},
                        .body = "{}"};
    request.max_body_bytes = c.max_body;
    request.max_redirects = c.max_redirects;
    HttpResponse answer;
    EXPECT_EQ(failure_kind(request, &answer), c.want_kind);
    EXPECT_EQ(answer.status, c.want_status);
    const auto requests = server.requests();
    EXPECT_EQ(requests.size(), c.want_requests);
    if (requests.size() == 2) {
      // Credentials go only to the host they were given for.
      const bool same_host = c.allowed_hosts.empty();
      EXPECT_EQ(requests[1].head.find("Bearer s3cret") != std::string::npos, same_host);
      // 307 keeps the method and body, 302 after a POST becomes a GET.
      EXPECT_EQ(requests[1].head.rfind(same_host ? "POST /b" : "GET /next", 0), 0u) << requests[1].head;
    }
  }
}

TEST(UrlGuard, ChecksTheAddressAContentUrlConnectsTo) {
  GuardDefaults restore;
  ScriptedLMServer server;
  server.set_default({200, "ok"});
  const std::string port = std::to_string(server.port());
  // Spellings of the loopback address that resolve only when connecting:
  // a name, a decimal number, an octal dotted quad.
  const char* const hosts[] = {"127.0.0.1", "localhost", "2130706433", "0177.0.0.1"};
  auto reach = [&](const char* host, bool from_content) {
    HttpRequest r{.url = std::string("http://") + host + ":" + port + "/"};
    r.from_content = from_content;
    return failure_kind(r);
  };
  for (const char* host : hosts) {
    SCOPED_TRACE(host);
    EXPECT_EQ(reach(host, true), HttpTransportError::kRefused);
    EXPECT_EQ(reach(host, false), -1);  // a URL the host gave is fetched as given
  }
  url_guard::set_allowed_hosts({"localhost"});
  EXPECT_EQ(reach("localhost", true), -1);
  EXPECT_EQ(reach("127.0.0.1", true), HttpTransportError::kRefused);
  url_guard::allow_private_targets(true);
  for (const char* host : hosts) EXPECT_EQ(reach(host, true), -1) << host;
}

TEST(UrlGuard, RefusesANameOnceItsAnswerTurnsPrivate) {
  // A name answers a public address, then loopback (DNS rebinding): the
  // guard lets the first connection go out and refuses the second, as it
  // checks each address a connection is opened to.
  GuardDefaults restore;
  struct Overrides {
    ~Overrides() { http_testing::set_resolve_overrides({}); }
  } clear;
  ScriptedLMServer server;
  server.set_default({200, "ok"});
  const std::string name_port = "rebind.test:" + std::to_string(server.port());
  HttpRequest r{.url = "http://" + name_port + "/", .connect_timeout_seconds = 1};
  r.from_content = true;
  http_testing::set_resolve_overrides({name_port + ":203.0.113.7"});  // a public address
  const int first = failure_kind(r);
  EXPECT_NE(first, HttpTransportError::kRefused);
  EXPECT_NE(first, -1);  // nothing answers there
  http_testing::set_resolve_overrides({name_port + ":127.0.0.1"});
  EXPECT_EQ(failure_kind(r), HttpTransportError::kRefused);
  EXPECT_EQ(server.requests().size(), 0u);
  url_guard::set_allowed_hosts({"rebind.test"});
  EXPECT_EQ(failure_kind(r), -1);
}

TEST(RetryDelay, HonoursRetryAfterAndJittersItsBackOff) {
  const RetryPolicy policy{3, 2, 5};
  HttpResponse answer;
  for (int retry = 1; retry <= 4; ++retry) {
    const double full = std::min(2.0 * (1 << (retry - 1)), 5.0);
    const double d = retry_delay(policy, retry, &answer);
    EXPECT_LE(d, full);
    EXPECT_GE(d, 0.75 * full);
  }
  struct Case {
    const char* header;
    double want;  // -1: the back-off
  };
  const Case cases[] = {
      {"7", 7},     {" 0 ", 0}, {"Thu, 01 Jan 1970 00:00:00 GMT", 0},  // a date in the past: now
      {"61", -1},                                                      // too long: our own back-off
      {"soon", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    answer.headers = {{"retry-after", c.header}};
    const double d = retry_delay(policy, 1, &answer);
    if (c.want >= 0) {
      EXPECT_EQ(d, c.want);
    } else {
      EXPECT_LE(d, 2);
      EXPECT_GE(d, 1.5);
    }
  }
}

TEST(RedactUrl, HidesCredentialsAndSignedValues) {
  EXPECT_EQ(redact_url("https://u:p@h.example/a?x=1&X-Amz-Signature=abc&api_key=k#f"),
            "https://h.example/a?x=1&X-Amz-Signature=REDACTED&api_key=REDACTED#f");
  EXPECT_EQ(redact_url("http://h/p?q"), "http://h/p?q");
}

TEST(RedactSecrets, MasksCredentialsAServiceEchoes) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"missing header Authorization: Bearer sk-live-123", "missing header Authorization: Bearer REDACTED"},
      {"bad x-api-key: k-777 for tenant", "bad x-api-key: REDACTED for tenant"},
      {R"({"api_key": "k-777", "n": 1})", R"({"api_key": "REDACTED", "n": 1})"},
      {"token=abc&user=ana", "token=REDACTED&user=ana"},
      {"sent Basic dXNlcjpwYXNz to it", "sent Basic REDACTED to it"},
      {"see https://u:p@h.example/x?sig=s1 now", "see https://h.example/x?sig=REDACTED now"},
      {"the key k-999 is unknown", "the key REDACTED is unknown"},  // known, in any place
      // Text that only looks near a credential stays.
      {"max_tokens: 5, the token expired, a basic error", "max_tokens: 5, the token expired, a basic error"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_secrets(c.in, {"k-999", "abc"}), c.want) << c.in;
}

TEST(HttpClient, AnInterruptOrDeadlineEndsATransferThatGetsNoAnswer) {
  ScriptedLMServer server;
  server.set_default({200, "late", 3600});
  HttpClient http;

  auto op = std::make_shared<Interruption>();
  std::exception_ptr thrown;
  std::thread worker([&] {
    InterruptionScope scope(op);
    try {
      http.send({.url = server.url() + "/"});
    } catch (...) {
      thrown = std::current_exception();
    }
  });
  while (server.in_flight() == 0) std::this_thread::yield();
  op->interrupt(std::make_exception_ptr(std::runtime_error("stop")));
  worker.join();
  EXPECT_THROW(std::rethrow_exception(thrown), Interrupted);

  auto timed = std::make_shared<Interruption>();
  timed->set_deadline(Interruption::Clock::now() + std::chrono::milliseconds(100));
  InterruptionScope scope(timed);
  EXPECT_THROW(http.send({.url = server.url() + "/"}), TimeoutError);
}

TEST(HostLimits, HoldsAHostToItsConcurrency) {
  ScriptedLMServer server;
  server.set_default({200, "ok", 0.02});
  set_host_limits("127.0.0.1", {.max_concurrent = 2});
  HttpMulti multi;
  int done = 0;
  for (int i = 0; i < 6; ++i) {
    multi.start({.url = server.url() + "/"},
                [&](HttpResponse* r, const HttpTransportError*) { done += r && r->status == 200; });
  }
  while (multi.active() > 0) multi.poll(0.1);
  set_host_limits("127.0.0.1", {});
  EXPECT_EQ(done, 6);
  EXPECT_LE(server.max_in_flight(), 2);
}

// A child forked while a parent's thread holds the one turn of a host has
// the host to itself: the parent's request is not running in the child.
TEST(HostLimits, AForkedChildIsNotHeldUpByTheParentsRequests) {
  ScriptedLMServer server;
  server.add_rule("late", {200, "late", 3600});  // a request whose body says so
  server.set_default({200, "ok"});
  set_host_limits("127.0.0.1", {.max_concurrent = 1});
  auto op = std::make_shared<Interruption>();
  std::thread waiting([&] {
    InterruptionScope scope(op);
    EXPECT_THROW(HttpClient().send(
                     {.method = "POST", .url = server.url() + "/", .body = "late", .timeout_seconds = 3600}),
                 Interrupted);
  });
  while (server.in_flight() == 0) std::this_thread::yield();
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(60);  // a guard against a hang, not a pause
    try {
      _exit(HttpClient().send({.url = server.url() + "/"}).status == 200 ? 0 : 1);
    } catch (...) {
      _exit(2);
    }
  }
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  op->interrupt(nullptr);
  waiting.join();
  set_host_limits("127.0.0.1", {});
  EXPECT_TRUE(pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

using vorn_testing::StepClock;

TEST(SendWithRetries, RetriesOnlyWhatAServiceRetryCanMendAndKeepsItsDeadline) {
  EXPECT_TRUE(is_retryable_status(408) && is_retryable_status(429) && is_retryable_status(500) &&
              is_retryable_status(503));
  EXPECT_FALSE(is_retryable_status(501) || is_retryable_status(505) || is_retryable_status(404) ||
               is_retryable_status(200));

  ScriptedLMServer server;
  server.add_rule("busy", {503, "", 0, false, "Retry-After: 3\r\n"}, 2);
  server.add_rule("busy", {200, "ok"});
  server.add_rule("year", {429, "", 0, false, "Retry-After: 31536000\r\n"});
  server.add_rule("gone", {501, "no"});
  server.set_default({200, "ok"});
  HttpClient http;
  const RetryPolicy policy{3, 1, 8};
  auto post = [&](const char* body) {
    return HttpRequest{.method = "POST", .url = server.url() + "/", .body = body};
  };

  StepClock clock;
  HttpResponse r = send_with_retries(http, post("busy"), policy, clock, 1e9);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(clock.sleeps, (std::vector<double>{3, 3}));  // the server's Retry-After

  StepClock year;
  r = send_with_retries(http, post("year"), policy, year, 1e9);
  EXPECT_EQ(r.status, 429);  // given back once the retries are used up
  ASSERT_EQ(year.sleeps.size(), 3u);
  for (double s : year.sleeps) EXPECT_LE(s, 8);  // our back-off, not a year

  StepClock once;
  EXPECT_EQ(send_with_retries(http, post("gone"), policy, once, 1e9).status, 501);
  EXPECT_TRUE(once.sleeps.empty());

  // A wait that would pass the deadline is not taken; past it nothing is sent.
  StepClock tight;
  EXPECT_EQ(send_with_retries(http, post("year"), policy, tight, 0.5).status, 429);
  EXPECT_TRUE(tight.sleeps.empty());
  const size_t sent = server.request_count();
  tight.t = 2;
  try {
    send_with_retries(http, post("busy"), policy, tight, 0.5);
    ADD_FAILURE() << "sent past the deadline";
  } catch (const HttpTransportError& e) {
    EXPECT_EQ(e.kind(), HttpTransportError::kReadTimeout);
  }
  EXPECT_EQ(server.request_count(), sent);

  // A refused connection is retried too, then raised.
  const std::string dead = server.url();
  server.stop();
  StepClock refused;
  EXPECT_THROW(send_with_retries(http, {.url = dead + "/"}, {2, 1, 8}, refused, 1e9), HttpTransportError);
  EXPECT_EQ(refused.sleeps.size(), 2u);
}

TEST(HttpClient, ASilentAnswerEndsAtTheReadGapTimeout) {
  ScriptedLMServer server;
  server.set_default({200, "late", 30});
  // The answer would come in time for the whole request's time-out: only
  // the gap bound, honoured, makes this a read time-out.
  EXPECT_EQ(failure_kind({.url = server.url() + "/", .timeout_seconds = 60, .read_timeout_seconds = 1}),
            HttpTransportError::kReadTimeout);
}

}  // namespace
}  // namespace vorn_tessary

namespace vorn_tessary {
namespace {

// A body made on the fly: byte i is 'a' + i % 26, handed out at most
// `piece` bytes a call, failing after `fail_after` bytes when that is set.
class PatternSource : public BodySource {
 public:
  PatternSource(size_t size, size_t piece, size_t fail_after = SIZE_MAX)
      : size_(size), piece_(piece), fail_after_(fail_after) {}
  size_t size() const override { return size_; }
  size_t read(char* buffer, size_t capacity) override {
    if (at_ >= fail_after_) throw OSError("the source broke off");
    const size_t n = std::min({capacity, piece_, size_ - at_});
    for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>('a' + (at_ + i) % 26);
    at_ += n;
    return n;
  }
  void rewind() override {
    at_ = 0;
    ++rewinds;
  }
  int rewinds = 0;

 private:
  size_t size_, piece_, fail_after_, at_ = 0;
};

TEST(HttpClient, SendsABodyReadFromASourceInPieces) {
  ScriptedLMServer server;
  server.set_default({200, "ok"});
  HttpClient http;
  PatternSource source(300000, 4099);
  HttpRequest request{.method = "POST", .url = server.url() + "/upload"};
  request.source = &source;
  // Sent twice: the second send starts the body again.
  for (int round = 0; round < 2; ++round) EXPECT_EQ(http.send(request).status, 200);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  std::string want(300000, 0);
  for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<char>('a' + i % 26);
  for (const auto& r : requests) {
    EXPECT_NE(r.head.find("Content-Length: 300000"), std::string::npos) << r.head;
    EXPECT_TRUE(r.body == want);
  }
  EXPECT_EQ(source.rewinds, 2);

  // The source's failure ends the transfer and reaches the caller.
  PatternSource broken(300000, 4099, 100000);
  request.source = &broken;
  EXPECT_THROW(http.send(request), OSError);
  // A redirect would have to send the body again from a source.
  request.source = &source;
  request.max_redirects = 3;
  EXPECT_THROW(http.send(request), ValueError);
}

}  // namespace
}  // namespace vorn_tessary
