/*
 * Exercises PageSession::get against scripted loopback servers, and the back-off and UTF-8 helpers
 * directly. A StepClock passed into get() records the requested pauses, so the tests can compare
 * exact retry schedules. Most session tests share kRules, whose budget of 3 and factor of 1 give
 * pauses of 0, 2 and 4 seconds when no Retry-After steps in. Failures are compared by
 * TransferError name through failure_name.
 */
#include "vorn_tessary/downloader/html/requests_downloader.h"

#include <gtest/gtest.h>

#include "sdk/testing/loopback_http_server.h"
#include "sdk/testing/step_clock.h"
#include "vorn_tessary/downloader/direct_file_url_downloader.h"

namespace vorn_tessary::downloader::html {
namespace {

using vorn_testing::LoopbackHttpServer;
using vorn_testing::StepClock;

const RetryRules kRules{.total = 3,
                        .status_forcelist = {429, 500, 502, 503, 504},
                        .allowed_methods = {"GET", "HEAD"},
                        .backoff_factor = 1};

// The name of the TransferError `fn` raises, or "" when it raises none.
template <class Fn>
std::string failure_name(Fn fn) {
  // Only TransferError is caught. Another exception type escapes and fails the test instead of
  // passing for a wrong name.
  try {
    fn();
  } catch (const TransferError& e) {
    return e.name();
  }
  return "";
}

TEST(PageSession, RetriesListedStatusesWithUrllib3Backoff) {
  struct Case {
    std::vector<vorn_testing::ScriptedResponse> script;
    int total;
    long want_status;  // 0: RetryError
    size_t want_requests;
    std::vector<double> want_sleeps;
  };
  // A script with one entry stands for a server that keeps giving that answer: the second case
  // expects four requests from a single 503. When the budget runs out, requests number total + 1
  // and pauses number total, since no pause follows the last failure.
  const Case cases[] = {
      {{{503, ""}, {502, ""}, {429, ""}, {200, "ok"}}, 3, 200, 4, {0, 2, 4}},
      {{{503, ""}}, 3, 0, 4, {0, 2, 4}},  // the budget outlasted
      {{{503, ""}}, 0, 0, 1, {}},         // no budget: the first such answer ends it
      {{{404, "gone"}}, 3, 404, 1, {}},   // other error statuses are answered
      {{{501, ""}}, 3, 501, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.script.front().status) + " total " + std::to_string(c.total));
    // Server, clock and session are made anew for each case, so request counts and recorded pauses
    // start from nothing.
    LoopbackHttpServer server(c.script);
    StepClock clock;
    PageSession session;
    // kRules is const and shared, so the case's budget goes into a copy.
    RetryRules rules = kRules;
    rules.total = c.total;
    if (c.want_status == 0) {
      EXPECT_EQ(failure_name([&] { session.get({.url = server.url() + "/p"}, rules, clock); }), "RetryError");
    } else {
      PageResponse r = session.get({.url = server.url() + "/p"}, rules, clock);
      EXPECT_EQ(r.status, c.want_status);
      // The last scripted answer is the one get() should return, both after retries and when an
      // unlisted status comes back at once.
      EXPECT_EQ(r.body, c.script.back().body);
    }
    EXPECT_EQ(server.requests().size(), c.want_requests);
    EXPECT_EQ(clock.sleeps, c.want_sleeps);
  }
}

TEST(PageSession, RetryAfterSetsThePauseUpToTheCap) {
  struct Case {
    const char* retry_after;
    double want_sleep;
  };
  const Case cases[] = {
      {"7", 7},
      {"0", 0},                              // no pause asked: the back-off's (none after the first)
      {"Wed, 21 Oct 2015 07:28:00 GMT", 0},  // a date gone by: the back-off's
      {"Fri, 31 Dec 2100 23:59:59 GMT", kMaxRetryPauseSeconds},
      {"999999999999", kMaxRetryPauseSeconds},
      {"soon", 0},  // unreadable: the back-off's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retry_after);
    LoopbackHttpServer server(
        {{503, "", std::string("Retry-After: ") + c.retry_after + "\r\n"}, {200, "ok"}});
    StepClock clock;
    PageSession session;
    EXPECT_EQ(session.get({.url = server.url() + "/p"}, kRules, clock).body, "ok");
    // Exactly one pause is expected, the one after the first failure. The back-off there is 0, so
    // an expected 0 means that the header was not used.
    EXPECT_EQ(clock.sleeps, std::vector<double>{c.want_sleep});
  }
  // A second listed answer without Retry-After pauses by the back-off again.
  LoopbackHttpServer server({{503, "", "Retry-After: 3\r\n"}, {503, ""}, {200, "ok"}});
  StepClock clock;
  PageSession session;
  EXPECT_EQ(session.get({.url = server.url() + "/p"}, kRules, clock).status, 200);
  // The second pause is 1 * 2^(2-1) = 2: the first failure still counts although its pause came
  // from the header.
  EXPECT_EQ(clock.sleeps, (std::vector<double>{3, 2}));
}

TEST(PageSession, BackoffDoublesFromTheSecondRetryUpToTheCap) {
  EXPECT_EQ(backoff_seconds(kRules, 1), 0);
  EXPECT_EQ(backoff_seconds(kRules, 2), 2);
  EXPECT_EQ(backoff_seconds(kRules, 5), 16);
  // Uncapped, this would be 2^39 seconds.
  EXPECT_EQ(backoff_seconds(kRules, 40), kMaxRetryPauseSeconds);
}

TEST(PageSession, UnsendableUrlsFailAsRequestsNamesThem) {
  struct Case {
    std::string url, want;
  };
  const Case cases[] = {
      {"example.com/page", "MissingSchema"},
      {"ftp://example.com/x", "InvalidSchema"},
      {"mailto:a@b.c", "InvalidSchema"},
      {"httpx://example.com/", "InvalidSchema"},
      {"http://", "InvalidURL"},
      {"http://[::1/x", "InvalidURL"},
  };
  PageSession session;
  StepClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(failure_name([&] { session.get({.url = c.url}, kRules, clock); }), c.want);
  }
  // No pause was recorded, which fits refusal before the retry loop: a bad URL must not use up
  // retries.
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST(PageSession, RefusedConnectionsCountAgainstTheBudget) {
  int port = 0;
  // Listening briefly yields a port number that was free a moment ago. Once the descriptor is
  // closed, connecting to it is refused.
  const int fd = vorn_testing::listen_on_loopback(1, port);
  ::close(fd);  // nothing listens there any more
  PageSession session;
  StepClock clock;
  EXPECT_EQ(failure_name([&] {
              session.get({.url = "http://127.0.0.1:" + std::to_string(port) + "/", .timeout = 2.0}, kRules,
                          clock);
            }),
            "ConnectionError");
  // Three pauses mean four attempts: refused connections follow the same schedule as listed
  // statuses.
  EXPECT_EQ(clock.sleeps, (std::vector<double>{0, 2, 4}));
}

TEST(DecodeUtf8DroppingInvalid, DropsWhatPythonsIgnoreHandlerDrops) {
  // Python's bytes.decode("utf-8", "ignore").
  struct Case {
    std::string_view in, want;
  };
  // The first literal is split because a hex escape takes as many hex digits as follow, and "b" is
  // one. In the surrogate and overlong cases each byte of the bad sequence must go, while the
  // valid U+FFFD must not be mistaken for a decoding error.
  const Case cases[] = {
      {"a\xe6\x97"
       "b",
       "ab"},                            // a truncated sequence
      {"\xed\xa0\x80x", "x"},            // an encoded surrogate
      {"\xc0\xafy", "y"},                // an overlong form
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},  // U+FFFD itself stays
      {"\xf0\x9f\x98\x80\xf0\x9f", "\xf0\x9f\x98\x80"},
      {"\xe6\xc3\xa9", "\xc3\xa9"},  // a bad lead byte before a good character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(decode_utf8_dropping_invalid(c.in), c.want);
  }
}

}  // namespace
}  // namespace vorn_tessary::downloader::html
