/*
 * Drives the invoker and request processor through a scripted local HTTP server, so that status
 * codes, bodies, delays and request counts can be checked without a real provider. Each test
 * scripts its answers first, builds an invoker aimed at that server, makes the call, then compares
 * the outcome with what the server recorded. The table test covers the mapping from answers to
 * typed errors together with the number of attempts each one costs. The remaining tests cover
 * request shape, timeouts, the concurrency limit and the refusal of bad settings.
 */
#include "vorn_inference/lm_invoker.h"

#include <set>

#include <gtest/gtest.h>

#include "testing/scripted_lm_server.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_inference {
namespace {

using vorn_testing::ScriptedAnswer;
using vorn_testing::ScriptedLMServer;

// The tests search for this exact text in headers, where it must appear, and in error messages,
// where it must not.
constexpr const char* kKey = "sk-test-7c1e5b9d0f";

const Json kSchema = {{"type", "object"},
                      {"properties", {{"items", {{"type", "array"}}}}},
                      {"required", {"items"}},
                      {"additionalProperties", false}};

// The base URL ends in a slash on purpose: the request line is later expected to be
// /v1/chat/completions, with no doubled slash. An initial_delay of 0 lets the default two retries
// follow without a wait, so a failure that is retried to the end shows as three requests.
std::shared_ptr<BaseLMInvoker> invoker_for(const ScriptedLMServer& server, Json retry = nullptr) {
  Json config = {{"response_schema", {{"name", "ItemsOutput"}, {"schema", kSchema}}}};
  if (retry.is_null()) retry = {{"max_retries", 2}, {"initial_delay", 0}, {"timeout", 5}};
  config["retry_config"] = retry;
  config["default_hyperparameters"] = {{"temperature", 0}};
  return build_lm_invoker({{"model_id", "openai/gpt-test"},
                           {"credentials", {{"api_key", kKey}, {"base_url", server.url() + "/v1/"}}},
                           {"config", config}});
}

TEST(LMRequestProcessor, SendsStructuredOutputRequestAndReadsTheAnswer) {
  ScriptedLMServer server;
  server.set_default({200, ScriptedLMServer::completion(R"({"items": ["a", "b"]})")});
  // Doubled braces in a template stand for literal ones, while braces inside a value are left
  // alone: {tetap} arrives in the user message as written and is not looked up as a variable.
  LMRequestProcessor p(PromptBuilder("Reply as {{\"items\": []}}.", "Text: {text}"), invoker_for(server));
  LMOutput out = p.process({{"text", "Pasal 1 {tetap}"}});
  EXPECT_EQ(out.structured_output, Json::parse(R"({"items": ["a", "b"]})"));
  EXPECT_EQ(out.finish_reason, "stop");

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].head.rfind("POST /v1/chat/completions HTTP/1.1", 0), 0u);
  EXPECT_NE(reqs[0].head.find(std::string("Authorization: Bearer ") + kKey), std::string::npos);
  const Json body = Json::parse(reqs[0].body);
  EXPECT_EQ(body["model"], "gpt-test");
  EXPECT_EQ(body["temperature"], 0);
  EXPECT_EQ(body["messages"], Json::parse(R"([
      {"role": "system", "content": "Reply as {\"items\": []}."},
      {"role": "user", "content": "Text: Pasal 1 {tetap}"}])"));
  // The schema has to reach the provider unchanged, wrapped with its configured name and with
  // strict set.
  EXPECT_EQ(body["response_format"],
            (Json{{"type", "json_schema"},
                  {"json_schema", {{"name", "ItemsOutput"}, {"schema", kSchema}, {"strict", true}}}}));
}

TEST(LMRequestProcessor, SendsImagesAsDataUrlPartsAfterTheText) {
  ScriptedLMServer server;
  // The request is built and inspected without being sent. The four PNG bytes encode to iVBORw==
  // and the two JPEG bytes to /9g=, so both forms of Base64 padding are covered, as is the order
  // of text before images.
  const auto request = invoker_for(server)->build_request(
      {{"system", "Describe."}, {"user", "Frames:", {{"image/png", "\x89PNG"}, {"image/jpeg", "\xff\xd8"}}}});
  EXPECT_EQ(Json::parse(request.body)["messages"], Json::parse(R"([
      {"role": "system", "content": "Describe."},
      {"role": "user", "content": [
        {"type": "text", "text": "Frames:"},
        {"type": "image_url", "image_url": {"url": "data:image/png;base64,iVBORw=="}},
        {"type": "image_url", "image_url": {"url": "data:image/jpeg;base64,/9g="}}]}])"));
}

// Returns the typed error's name, or "none" when the call succeeds. An exception that is no
// ProviderError passes through and fails the test. The key check sits here so that each failure
// provoked through this helper is also searched for the key.
std::string error_name(const std::function<void()>& f) {
  try {
    f();
  } catch (const ProviderError& e) {
    EXPECT_EQ(std::string(e.what()).find(kKey), std::string::npos) << e.what();
    return e.name();
  }
  return "none";
}

TEST(LMRequestProcessor, ClassifiesFailuresAndRetriesOnlyTransientOnes) {
  // The server repeats the key inside its own error message, which is the case where passing on
  // the provider's explanation would leak it.
  const std::string echo = std::string(R"({"error": {"message": "bad key )") + kKey + R"("}})";
  struct Case {
    std::vector<ScriptedAnswer> answers;  // in order; the last repeats
    const char* want;
    size_t requests;
  };
  // The last column counts attempts: 1 means the error was final at once, 3 means both retries
  // were used up. The 503 row recovers, so it stops at 2 requests.
  const Case cases[] = {
      {{{429, "{}"}}, "ProviderRateLimitError", 3},  // first try and two retries
      {{{503, "{}"}, {200, ScriptedLMServer::completion("{}")}}, "none", 2},
      {{{401, echo}}, "ProviderAuthError", 1},
      {{{403, "{}"}}, "ProviderAuthError", 1},
      {{{404, R"({"error": {"message": "no such model", "code": "model_not_found"}})"}},
       "ModelNotFoundError",
       1},
      {{{400, R"({"error": {"message": "too long", "code": "context_length_exceeded"}})"}},
       "ContextOverflowError",
       1},
      {{{400, echo}}, "ProviderInvalidArgsError", 1},
      {{{500, "oops"}}, "ProviderServerError", 3},
      {{{200, "not json"}}, "MalformedResponseError", 1},
      {{{200, R"({"choices": []})"}}, "MalformedResponseError", 1},
      // A well-formed answer past the cap fails the call, read no further.
      {{{200, ScriptedLMServer::completion(std::string(kMaxAnswerBytes, 'a'))}}, "MalformedResponseError", 1},
      {{{429, "{}", 0, false, "Retry-After: 0\r\n"}}, "ProviderRateLimitError", 3},
      {{{200, "", 0, true}}, "ProviderConnectionError", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    ScriptedLMServer server;
    // All answers but the last become rules that serve one request each, and the last is the
    // default. For the 503 row this gives one 503 and then 200 from there on; a row with a single
    // answer adds no rule.
    for (size_t i = 0; i + 1 < c.answers.size(); ++i) server.add_rule("", c.answers[i], 1);
    server.set_default(c.answers.back());
    LMRequestProcessor p(PromptBuilder("", "{t}"), invoker_for(server));
    EXPECT_EQ(error_name([&] { p.process({{"t", "x"}}); }), c.want);
    EXPECT_EQ(server.request_count(), c.requests);
  }
}

TEST(LMRequestProcessor, TimesOutAndReadsNonJsonContentAsNoStructuredOutput) {
  ScriptedLMServer server;
  // The answer is held back for 2.0 against a timeout of 0.2, and max_retries 0 makes the first
  // timeout the final result.
  server.set_default({200, ScriptedLMServer::completion("{}"), 2.0});
  LMRequestProcessor slow(PromptBuilder("", "{t}"),
                          invoker_for(server, {{"max_retries", 0}, {"timeout", 0.2}}));
  EXPECT_EQ(error_name([&] { slow.process({{"t", "x"}}); }), "APITimeoutError");

  server.set_default({200, ScriptedLMServer::completion("I cannot answer in JSON.")});
  LMRequestProcessor p(PromptBuilder("", "{t}"), invoker_for(server));
  LMOutput out = p.process({{"t", "x"}});
  // Text that is no JSON is not an error: the call succeeds, the text is kept and
  // structured_output stays null.
  EXPECT_TRUE(out.structured_output.is_null());
  EXPECT_EQ(out.response, "I cannot answer in JSON.");
  // A template that cannot be filled fails before any request.
  const size_t before = server.request_count();
  EXPECT_THROW(p.process({{"other", "x"}}), vorn_tessary::KeyError);
  EXPECT_EQ(server.request_count(), before);
}

TEST(RunConcurrently, NeverExceedsItsLimitAndEndsEveryCall) {
  ScriptedLMServer server;
  server.set_default({200, ScriptedLMServer::completion(R"({"items": []})"), 0.1});
  // Matches one call of the 24, since "call 17" does not contain "call 7". A 400 is not retried,
  // so this call fails once while the other 23 go on.
  server.add_rule("call 7", {400, "{}"});
  LMRequestProcessor p(PromptBuilder("", "call {n}"), invoker_for(server));
  std::vector<LMCall> calls;
  for (int i = 0; i < 24; ++i) calls.push_back({&p, {{"n", std::to_string(i)}}});
  std::set<size_t> ok, failed;
  // The callback runs on the calling thread, so the two sets need no lock. A finished call keeps
  // its place until the callback returns, which is why the limit can be checked from inside it.
  run_concurrently(calls, 5, [&](size_t i, LMOutput* out, std::exception_ptr error) {
    EXPECT_LE(server.in_flight(), 5);
    (out ? ok : failed).insert(i);
    EXPECT_TRUE(out == nullptr || error == nullptr);
  });
  EXPECT_EQ(ok.size(), 23u);
  EXPECT_EQ(failed, std::set<size_t>{7});
  // Calls do overlap; how many reach the server at once depends on the
  // machine's load, never more than the limit.
  EXPECT_GE(server.max_in_flight(), 2);
  EXPECT_LE(server.max_in_flight(), 5);
}

TEST(BuildLMInvoker, RefusesBadSettingsAndNeverShowsTheKey) {
  using vorn_tessary::KeyError;
  using vorn_tessary::TypeError;
  using vorn_tessary::ValueError;
  // The kind of exception is part of the contract: a missing model_id is a KeyError, an unknown
  // provider, an empty model name or an unknown setting a ValueError, and credentials of the wrong
  // type a TypeError.
  EXPECT_THROW(build_lm_invoker(Json::object()), KeyError);
  EXPECT_THROW(build_lm_invoker({{"model_id", "acme/x"}}), ValueError);
  EXPECT_THROW(build_lm_invoker({{"model_id", "openai/"}}), ValueError);
  EXPECT_THROW(build_lm_invoker({{"model_id", "openai/m"}, {"credentials", 5}}), TypeError);
  EXPECT_THROW(build_lm_invoker({{"model_id", "openai/m"}, {"config", {{"nope", 1}}}}), ValueError);
  // An unknown name, a negative count, a zero timeout and a fractional count are all ValueError; a
  // timeout given as a string is a TypeError instead.
  for (const Json& bad :
       {Json{{"retries", 1}}, Json{{"max_retries", -1}}, Json{{"timeout", 0}}, Json{{"max_retries", 1.5}}}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_THROW(RetryConfig::from_json(bad), ValueError);
  }
  EXPECT_THROW(RetryConfig::from_json({{"timeout", "10"}}), TypeError);
  // With initial_delay 1 and max_delay 3 the waits are 1 and then 2, and by the fifth retry the
  // cap of 3 holds.
  RetryConfig r = RetryConfig::from_json({{"initial_delay", 1}, {"max_delay", 3}});
  EXPECT_EQ(r.delay_before(1), 1);
  EXPECT_EQ(r.delay_before(2), 2);
  EXPECT_EQ(r.delay_before(5), 3);

  // User and password in the base URL must vanish from the description as well, because it is
  // meant for logs.
  auto inv = build_lm_invoker(
      {{"model_id", "openai/m"}, {"credentials", {{"api_key", kKey}, {"base_url", "http://u:p@h/v1"}}}});
  EXPECT_EQ(inv->describe(), "OpenAICompatibleLMInvoker(model='m', base_url='http://h/v1')");
}

}  // namespace
}  // namespace vorn_inference
