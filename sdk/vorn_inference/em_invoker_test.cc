/*
 * Tests the hashed and the OpenAI-compatible embedders, both built through build_em_invoker as
 * callers do. The remote tests run a loopback HTTP server that plays back prepared answers, then
 * look at the vectors, at the requests the server recorded or at the error's message.
 */
#include "vorn_inference/em_invoker.h"

#include <gtest/gtest.h>

#include "testing/loopback_http_server.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_inference {
namespace {

TEST(HashedEMInvoker, IsDeterministicNormalisedAndCaseBlind) {
  auto em = build_em_invoker({{"model_id", "hashed/64"}});
  auto v = em->invoke({"Tax LAW", "tax law", "", "other words"});
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0].size(), 64u);
  // Equal vectors show both that letter case is ignored and that the result does not vary between
  // texts of one call.
  EXPECT_EQ(v[0], v[1]);
  double n = 0;
  for (float x : v[0]) n += x * x;
  EXPECT_NEAR(n, 1.0, 1e-5);
  for (float x : v[2]) EXPECT_EQ(x, 0.0f);  // no words, no direction
  EXPECT_NE(v[0], v[3]);
  EXPECT_EQ(build_em_invoker({{"model_id", "hashed"}})->invoke({"a"})[0].size(), 256u);
}

TEST(BuildEMInvoker, RefusesWhatItCannotBuild) {
  EXPECT_THROW(build_em_invoker(Json::object()), vorn_tessary::KeyError);
  EXPECT_THROW(build_em_invoker({{"model_id", "nope/x"}}), vorn_tessary::ValueError);
  EXPECT_THROW(build_em_invoker({{"model_id", "hashed/abc"}}), vorn_tessary::ValueError);
  EXPECT_THROW(build_em_invoker({{"model_id", 3}}), vorn_tessary::TypeError);
}

TEST(OpenAICompatibleEMInvoker, PostsTextsAndReadsVectorsInIndexOrder) {
  // The answer lists the second text's vector first, so reading by position instead of by index
  // would fail the test.
  vorn_testing::LoopbackHttpServer server({{200, R"({"data": [
      {"index": 1, "embedding": [0.5, 0.25]}, {"index": 0, "embedding": [1, 2]}]})"}});
  // The base URL ends in a slash on purpose: the request line checked below must still read
  // /v1/embeddings, with no double slash.
  auto em = build_em_invoker({{"model_id", "openai/text-embedding-3-small"},
                              {"credentials", {{"api_key", "sk-secret"}}},
                              {"config", {{"base_url", server.url() + "/v1/"}}}});
  auto v = em->invoke({"first", "second"});
  EXPECT_EQ(v, (std::vector<Vector>{{1, 2}, {0.5, 0.25}}));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].head.rfind("POST /v1/embeddings HTTP/1.1", 0), 0u);
  EXPECT_NE(reqs[0].head.find("Authorization: Bearer sk-secret"), std::string::npos);
  Json body = Json::parse(reqs[0].body);
  EXPECT_EQ(body["model"], "text-embedding-3-small");
  EXPECT_EQ(body["input"], Json::array({"first", "second"}));
}

TEST(OpenAICompatibleEMInvoker, FailsClearlyWithoutLeakingTheKey) {
  struct Case {
    int status;
    const char* body;
    const char* want;
  };
  // Each case is sent two texts, so the well-formed answer holding a single embedding has to fail.
  // The last two cases answer 200, where the failure lies in the body alone.
  const Case cases[] = {
      {401, R"({"error": {"message": "bad key"}})", "HTTP 401: bad key"},
      // A service that echoes the credential it got.
      {401, R"({"error": {"message": "rejected Authorization: Bearer sk-secret"}})",
       "HTTP 401: rejected Authorization: Bearer REDACTED"},
      {400, R"({"error": {"message": "the key sk-secret has no quota"}})", "the key REDACTED has no quota"},
      {200, R"({"data": [{"index": 0, "embedding": [1]}]})", "one embedding per text"},
      {200, "not json", "not JSON"},
  };
  for (const Case& c : cases) {
    vorn_testing::LoopbackHttpServer server({{c.status, c.body}});
    auto em = build_em_invoker(
        {{"model_id", "openai/m"}, {"credentials", "sk-secret"}, {"config", {{"base_url", server.url()}}}});
    try {
      em->invoke({"a", "b"});
      // Reached only if invoke did not throw.
      ADD_FAILURE() << c.body;
    } catch (const ProviderError& e) {
      EXPECT_NE(std::string(e.what()).find(c.want), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("sk-secret"), std::string::npos);
    }
  }
  // An answer past the cap ends the call before it is held whole.
  {
    // One byte past the cap is the smallest answer that must be refused.
    vorn_testing::LoopbackHttpServer huge({{200, std::string(kMaxAnswerBytes + 1, ' ')}});
    auto em = build_em_invoker({{"model_id", "openai/m"}, {"config", {{"base_url", huge.url()}}}});
    // The inner catch checks the message and rethrows, so that EXPECT_THROW still sees the
    // exception's type.
    EXPECT_THROW(
        try { em->invoke({"a"}); } catch (const ProviderError& e) {
          EXPECT_NE(std::string(e.what()).find("longer than 67108864 bytes"), std::string::npos) << e.what();
          throw;
        },
        ProviderError);
  }
  // Nobody listening: a connection error.
  int port;
  {
    vorn_testing::LoopbackHttpServer gone({{200, "{}"}});
    port = std::stoi(gone.url().substr(17));
  }
  auto em = build_em_invoker(
      {{"model_id", "openai/m"}, {"config", {{"base_url", "http://127.0.0.1:" + std::to_string(port)}}}});
  EXPECT_THROW(em->invoke({"a"}), ProviderError);
}

}  // namespace
}  // namespace vorn_inference
