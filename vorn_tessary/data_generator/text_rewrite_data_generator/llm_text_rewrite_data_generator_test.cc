/*
 * Runs the rewrite generator against a scripted model server and checks both what is sent and what
 * comes back. The helpers build element, media and option records, and the server's address
 * travels inside the credential, so the requests stay local. A test scripts its answers first,
 * calls generate, then reads the returned list, the captured log or the recorded request body. The
 * last test needs no server, since it stays with construction, key hashing and calls that return
 * before a request.
 */
#include "vorn_tessary/data_generator/text_rewrite_data_generator/llm_text_rewrite_data_generator.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/log_capture.h"
#include "testing/scripted_lm_server.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"

namespace vorn_tessary::data_generator::text_rewrite {
namespace {

using vorn_testing::ScriptedLMServer;

// Begins with the eight-byte PNG signature. The media record names no image format, yet the data
// URL expected later says image/png.
const std::string kPng = base64_encode(std::string("\x89PNG\r\n\x1a\n", 8) + "rest");

// Entries of extra are written after the three defaults, so they can add a key such as media or
// chunk_id, or replace a default.
Json element(const std::string& text, const std::string& structure, Json extra = Json::object()) {
  Json md = {{"source", "a.pdf"}, {"source_type", "pdf"}, {"loaded_datetime", "2026-01-01 00:00:00"}};
  for (auto it = extra.begin(); it != extra.end(); ++it) md[it.key()] = it.value();
  return {{"text", text}, {"structure", structure}, {"metadata", md}};
}

Json media(const std::string& type, const std::string& content_type, const std::string& content) {
  return {{"media_id", "m"},
          {"media_type", type},
          {"media_content_type", content_type},
          {"media_content", content}};
}

// With max_retries at 0 a scripted failure is final, which keeps the request and warning counts
// exact. Entries of more overwrite these defaults.
Json options_for(const ScriptedLMServer&, Json more = Json::object()) {
  Json o = {{"model_id", "openai/gpt-test"}, {"retry_config", {{"max_retries", 0}}}};
  for (auto it = more.begin(); it != more.end(); ++it) o[it.key()] = it.value();
  return o;
}

// The generator pointed at the scripted server through the base URL the
// invoker reads from its credentials: a model_api_keys entry cannot carry
// one, so the call passes a mapping as its credential through api_key.
Json server_key(const ScriptedLMServer& server) {
  return {{"api_key", "sk-test"}, {"base_url", server.url() + "/v1"}};
}

TEST(LLMTextRewrite, RewritesChosenElementsWithTheirImagesInMediaOrder) {
  ScriptedLMServer server;
  server.set_default({200, ScriptedLMServer::completion("| a | b |")});
  // The audio item sits between the two images to show that it is dropped without disturbing their
  // order.
  const Json table_media = Json::array({media("image", "url", "https://example.org/t.png"),
                                        media("audio", "base64", "AAAA"), media("image", "base64", kPng)});
  const Json in = Json::array({element("p1", "paragraph"), element("a b", "table", {{"media", table_media}}),
                               element("p2", "paragraph")});
  LLMTextRewriteDataGenerator g;
  const Json out = g.generate(
      in, options_for(server, {{"structures_to_rewrite", {"table"}}, {"api_key", server_key(server)}}));
  EXPECT_EQ(out[1]["text"], "| a | b |");
  EXPECT_EQ(out[0]["text"], "p1");
  EXPECT_EQ(out[1]["metadata"], in[1]["metadata"]);
  // One request for three elements: the paragraphs do not match the table filter.
  ASSERT_EQ(server.request_count(), 1u);
  const Json content = Json::parse(server.requests()[0].body)["messages"][1]["content"];
  // The filled prompt comes first, then the linked image by its address and the Base64 one as a
  // data URL.
  ASSERT_EQ(content.size(), 3u);
  EXPECT_EQ(content[0]["text"], "<ELEMENT_TEXT>\na b\n</ELEMENT_TEXT>");
  EXPECT_EQ(content[1]["image_url"]["url"], "https://example.org/t.png");
  EXPECT_EQ(content[2]["image_url"]["url"], "data:image/png;base64," + kPng);
}

TEST(LLMTextRewrite, FailedBlankAndEmptyAnswersKeepTheText) {
  ScriptedLMServer server;
  // Each rule's word is also an element's text, so every element gets its own answer whatever
  // order the requests arrive in; "fine" falls to the default.
  server.add_rule("fails", {500, "{}"});
  server.add_rule("blank", {200, ScriptedLMServer::completion(" \n\t ")});
  server.add_rule("empty", {200, ScriptedLMServer::completion("")});
  server.set_default({200, ScriptedLMServer::completion(" new ")});
  const Json in = Json::array({element("fails", "p", {{"chunk_id", "c1"}}), element("blank", "p"),
                               element("empty", "p"), element("fine", "p")});
  vorn_testing::LogCapture log;
  const Json out =
      LLMTextRewriteDataGenerator().generate(in, options_for(server, {{"api_key", server_key(server)}}));
  EXPECT_EQ(out[0]["text"], "fails");
  EXPECT_EQ(out[1]["text"], "blank");
  EXPECT_EQ(out[2]["text"], "empty");
  EXPECT_EQ(out[3]["text"], " new ");  // not trimmed
  // This element has a chunk_id, so its warning names it. The blank and empty ones are named by
  // structure and give two equal warnings.
  EXPECT_EQ(log.count("LLM request failed for element with chunk id 'c1'. Preserving original text."), 1u);
  EXPECT_EQ(log.count("LLM returned empty text for element with structure 'p'."), 2u);
  // The closing count includes the three elements that kept their text.
  EXPECT_EQ(log.count("Completed LLM text rewrite for 4 elements."), 1u);
}

TEST(LLMTextRewrite, MediaFaults) {
  ScriptedLMServer server;
  server.set_default({200, ScriptedLMServer::completion("x")});
  LLMTextRewriteDataGenerator g;
  const Json opts = options_for(server, {{"api_key", server_key(server)}});
  // An unsupported content type ends the whole call, while undecodable Base64 further down costs
  // only that image.
  const Json bad_type = Json::array({element("t", "p", {{"media", {media("image", "svg", "<svg/>")}}})});
  try {
    g.generate(bad_type, opts);
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Building attachment from unsupported media content type: svg");
  }
  vorn_testing::LogCapture log;
  // Padded Base64 comes in groups of four characters, so the five of "abcde" cannot decode.
  const Json not_base64 = Json::array({element("t", "p", {{"media", {media("image", "base64", "abcde")}}})});
  EXPECT_EQ(g.generate(not_base64, opts)[0]["text"], "x");
  EXPECT_EQ(log.count("is not Base64 data. Leaving it out."), 1u);
  const Json content = Json::parse(server.requests().back().body)["messages"][1]["content"];
  EXPECT_TRUE(content.is_string());  // no image part
}

TEST(LLMTextRewrite, SettingsAndProcessorKeys) {
  try {
    LLMTextRewriteDataGenerator({}, "m", "s", "{text}", true, std::nullopt, nullptr, nullptr, true, 0);
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()),
              "max_concurrent_requests must be >= 1, got 0. This parameter controls the maximum number of "
              "concurrent LLM API requests.");
  }
  using G = LLMTextRewriteDataGenerator;
  // A null API key and an empty one must not share a processor, and neither may a null retry
  // config and an empty object.
  EXPECT_NE(G::processor_key("m", "s", "u", Json::object(), Json::object(), nullptr),
            G::processor_key("m", "s", "u", Json::object(), Json::object(), ""));
  EXPECT_NE(G::processor_key("m", "s", "u", nullptr, Json::object(), nullptr),
            G::processor_key("m", "s", "u", Json::object(), Json::object(), nullptr));
  // Pins the prompt's length in bytes, so a change of length has to be matched here.
  EXPECT_EQ(kDefaultSystemPrompt.size(), 1736u);
  // Disabled, or nothing matches: the list comes back unread.
  const Json malformed = Json::array({{{"text", "no metadata"}}});
  // An explicit null counts as disabled, although the constructor's default is true.
  EXPECT_EQ(G().generate(malformed, {{"text_rewrite_enabled", nullptr}}), malformed);
  // An empty list selects nothing, whereas leaving the option out selected all four elements in
  // the failure test.
  EXPECT_EQ(G().generate(Json::array({element("t", "p")}), {{"structures_to_rewrite", Json::array()}}),
            Json::array({element("t", "p")}));
}

}  // namespace
}  // namespace vorn_tessary::data_generator::text_rewrite
