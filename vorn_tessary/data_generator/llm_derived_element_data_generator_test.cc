/*
 * Tests the generator that asks a language model for a derived text per chunk and links the
 * answers into the previous/next chain. A scripted local server plays the model, so answers,
 * failures, delays and concurrency can be set and the requests inspected. The helpers build a
 * correctly linked chain, point the options at that server and reduce the output to one line per
 * element for comparison. Besides whole runs through generate, two tests call
 * build_derived_element and processor_key directly, to check the id and order arithmetic and the
 * cache key without a server.
 */
#include "vorn_tessary/data_generator/llm_derived_element_data_generator.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/log_capture.h"
#include "testing/scripted_lm_server.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary::data_generator {
namespace {

using vorn_testing::ScriptedAnswer;
using vorn_testing::ScriptedLMServer;

// Entries of `extra` are merged last, so they can override the standard metadata keys. A null
// `previous` or `next` marks an end of the chain.
Json chunk(const std::string& text, Json id, Json order, Json previous, Json next,
           Json extra = Json::object()) {
  Json md = {{"source", "a.pdf"}, {"source_type", "pdf"},       {"loaded_datetime", "2026-01-01 00:00:00"},
             {"chunk_id", id},    {"previous_chunk", previous}, {"next_chunk", next},
             {"order", order}};
  for (auto it = extra.begin(); it != extra.end(); ++it) md[it.key()] = it.value();
  return {{"text", text}, {"structure", "paragraph"}, {"metadata", md}};
}

// n chunks doc-1 .. doc-n with orders 1 .. n.
Json chain(size_t n) {
  Json out = Json::array();
  for (size_t i = 1; i <= n; ++i) {
    // A default Json is null, which ends the chain on both sides: with n = 3, doc-1 has no
    // previous chunk, doc-3 has no next one, and doc-2 points to both.
    out.push_back(chunk("text " + std::to_string(i), "doc-" + std::to_string(i), static_cast<int>(i),
                        i > 1 ? Json("doc-" + std::to_string(i - 1)) : Json(),
                        i < n ? Json("doc-" + std::to_string(i + 1)) : Json()));
  }
  return out;
}

// `more` replaces whole top-level keys and does not merge into nested maps: passing a "config"
// would drop the retry settings given here. Retries are set to 0 so that a scripted failure is not
// followed by further attempts.
Json options_for(const ScriptedLMServer& server, Json more = Json::object()) {
  Json o = {{"enabled", true},
            {"derivation_kind", "summary"},
            {"system_prompt", "Summarise."},
            {"user_prompt", "Text: {text}"},
            {"model_id", "openai/gpt-test"},
            {"credentials", {{"api_key", "sk-test"}, {"base_url", server.url() + "/v1"}}},
            {"config", {{"retry_config", {{"max_retries", 0}, {"timeout", 5}}}}}};
  for (auto it = more.begin(); it != more.end(); ++it) o[it.key()] = it.value();
  return o;
}

// Values are dumped as JSON so that their types show in the comparison: a derived order prints as
// 4.0 where an input order prints as 4, and a null link differs from a text.
std::vector<std::string> links(const Json& out) {
  std::vector<std::string> lines;
  for (const Json& e : out) {
    const Json& m = e["metadata"];
    lines.push_back(m["chunk_id"].dump() + " " + m["order"].dump() + " " + m["previous_chunk"].dump() + " " +
                    m["next_chunk"].dump());
  }
  return lines;
}

TEST(LLMDerivedElement, SplicesAnswersIntoTheChain) {
  ScriptedLMServer server;
  // The blanks and line break around the answer must be gone from the derived text checked below.
  server.set_default({200, ScriptedLMServer::completion("  a summary\n")});
  server.add_rule("text 2", {500, "{}"});  // fails: doc-2 and doc-3 keep their links
  Json in = chain(3);
  // A stored derived_chunks of the wrong type must not stop the run; it is replaced by a fresh
  // list, as the check on out[3] shows.
  in[2]["metadata"]["derived_chunks"] = "not a list";
  LLMDerivedElementDataGenerator g;
  const Json out = g.generate(in, options_for(server));
  // Between orders 1 and 2 the derived element takes the midpoint, 1.5, and both neighbours are
  // relinked to it. doc-3 is last, so its element takes the next whole order, 4.0. doc-2 got no
  // answer, so nothing stands between it and doc-3.
  EXPECT_EQ(links(out), (std::vector<std::string>{
                            R"("doc-1" 1 null "doc-1.5")",
                            R"("doc-1.5" 1.5 "doc-1" "doc-2")",
                            R"("doc-2" 2 "doc-1.5" "doc-3")",
                            R"("doc-3" 3 "doc-2" "doc-4")",
                            R"("doc-4" 4.0 "doc-3" null)",
                        }));
  EXPECT_EQ(out[1]["text"], "a summary");
  EXPECT_EQ(out[1]["structure"], "uncategorized");
  EXPECT_EQ(out[1]["metadata"]["derived_from_chunk"], "doc-1");
  EXPECT_EQ(out[1]["metadata"]["derivation_kind"], "summary");
  EXPECT_EQ(out[0]["metadata"]["derived_chunks"], Json::array({"doc-1.5"}));
  EXPECT_EQ(out[3]["metadata"]["derived_chunks"], Json::array({"doc-4"}));
  EXPECT_FALSE(out[4]["metadata"].contains("derived_chunks"));
  // Requests run concurrently and may arrive in any order, hence a set. Message 0 is the system
  // prompt and message 1 the filled user prompt.
  std::set<std::string> sent;  // the whole text, nothing else of the element
  for (const auto& r : server.requests()) sent.insert(Json::parse(r.body)["messages"][1]["content"]);
  EXPECT_EQ(sent, (std::set<std::string>{"Text: text 1", "Text: text 2", "Text: text 3"}));

  // A second run of the same kind derives only what failed the first time.
  server.clear_rules();
  // The five elements of the first run go in again. doc-1 and doc-3 already have a summary, and
  // doc-1.5 and doc-4 are summaries themselves, so only doc-2 gains one, at the midpoint 2.5.
  const Json again = g.generate(out, options_for(server));
  ASSERT_EQ(again.size(), 6u);
  EXPECT_EQ(again[3]["metadata"]["chunk_id"], "doc-2.5");
  // Both runs used equal settings, so the second reused the processor the first one built.
  EXPECT_EQ(g.cached_processors(), 1u);
}

// Checks the placement rule on single targets: with a next element the derived order is the
// midpoint of the two orders, and without one it is the next whole number above the target's. The
// id keeps the target's prefix up to the last hyphen and takes the new order as its suffix.
TEST(LLMDerivedElement, DerivedOrdersAndIds) {
  struct Case {
    Json id, order, next_order;  // next_order null: the target is last
    std::string want;            // derived id, or "" when the target is skipped
  };
  // Traced: 7.5 with no next gives 8, 2 before 2.5 gives 2.25, and "a-b-7" keeps "a-b-". An empty
  // suffix, as in "doc-", is accepted, but an empty prefix, as in "-5", is not.
  const Case cases[] = {
      {"doc-7", 7, nullptr, "doc-8"},  {"doc-7", 7.5, nullptr, "doc-8"},
      {"doc-2", 2, 4, "doc-3"},        {"doc-2", 2, 3, "doc-2.5"},
      {"doc-2", 2, 2.5, "doc-2.25"},   {"doc-2", "2", "3", "doc-2.5"},  // orders held as texts
      {"a-b-7", 7, 8, "a-b-7.5"},      {"doc-", 1, nullptr, "doc-2"},
      {"doc-9", 3, 4, "doc-3.5"},       // the suffix follows the order
      {"doc-0", 0, 1e-4, "doc-5e-05"},  // exponent form below 0.0001
      {"summary", 1, nullptr, ""},      // no order suffix
      {"-5", 1, nullptr, ""},          {"doc-2", "two", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id.dump() + " " + c.order.dump());
    Json target = chunk("t", c.id, c.order, nullptr, c.next_order.is_null() ? Json() : Json("next"));
    model::Element t = model::Element::from_dict(target);
    // Declared outside the condition because the call below takes a pointer to it, which must stay
    // valid until the call returns.
    std::optional<model::Element> next;
    if (!c.next_order.is_null())
      next = model::Element::from_dict(chunk("n", "next", c.next_order, c.id, nullptr));
    vorn_testing::LogCapture log;
    auto derived = LLMDerivedElementDataGenerator::build_derived_element(
        t, next ? &*next : nullptr, "summary", "answer", vorn_core::LoggerManager().get_logger("x"));
    // A target that cannot be placed yields an empty result and one log line, not an exception.
    if (c.want.empty()) {
      EXPECT_FALSE(derived);
      EXPECT_EQ(log.count("Could not build the derived element"), 1u);
      continue;
    }
    ASSERT_TRUE(derived);
    EXPECT_EQ(derived->metadata->get("chunk_id"), c.want);
    // The order is a float even when it is whole, while the id is written without the fraction:
    // 8.0 goes with "doc-8".
    EXPECT_TRUE(derived->metadata->get("order").is_number_float());
  }
}

TEST(LLMDerivedElement, SkipsATargetWhoseDerivedIdIsTaken) {
  // doc-9 at order 3 before order 4 would become doc-3.5, an id in the chain.
  Json in =
      Json::array({chunk("a", "doc-9", 3, nullptr, "doc-3.5"), chunk("b", "doc-3.5", 4, "doc-9", nullptr)});
  ScriptedLMServer server;
  server.set_default({200, ScriptedLMServer::completion("x")});
  vorn_testing::LogCapture log;
  const Json out = LLMDerivedElementDataGenerator().generate(
      in, options_for(server, {{"target_structures", {"paragraph"}}}));
  // Two inputs plus one derived element. doc-3.5 is last at order 4, so its own element gets order
  // 5, while the one for doc-9 is dropped because its id would occur twice in the chain.
  ASSERT_EQ(out.size(), 3u);  // only doc-3.5 got one (doc-5)
  EXPECT_EQ(out[2]["metadata"]["chunk_id"], "doc-5");
  EXPECT_EQ(log.count("derived chunk_id 'doc-3.5' is already taken"), 1u);
}

// A broken chain is reported by one warning and the elements come back unchanged; no exception is
// thrown.
TEST(LLMDerivedElement, ChainFaultsReturnTheInput) {
  struct Case {
    Json elements;
    std::string warning;
  };
  Json cycle = chain(3);
  cycle[2]["metadata"]["next_chunk"] = "doc-1";  // back to the start
  Json dangling = chain(2);
  dangling[0]["metadata"]["previous_chunk"] = "doc-0";
  Json missing = chain(3);
  // An erased key and a null value are reported alike, as missing.
  missing[2]["metadata"].erase("order");
  missing[2]["metadata"]["chunk_id"] = nullptr;
  const Case cases[] = {
      {cycle, "element 'doc-3' has next_chunk 'doc-1', expected 'None'."},
      {dangling, "element 'doc-1' has previous_chunk 'doc-0', expected 'None'."},
      {missing, "element at index 2 with chunk_id 'None' missing chunk_id, order."},
  };
  ScriptedLMServer server;
  for (const Case& c : cases) {
    vorn_testing::LogCapture log;
    EXPECT_EQ(LLMDerivedElementDataGenerator().generate(c.elements, options_for(server)), c.elements);
    EXPECT_EQ(log.count(c.warning, vorn_core::kWarning), 1u) << c.warning;
  }
  // The chain is checked before any request is sent, so bad input costs no model calls.
  EXPECT_EQ(server.request_count(), 0u);
}

// Each case breaks one rule and leaves out later settings or keeps them valid. The first case
// shows that all missing settings are named in one message, and the second that an empty text
// counts as missing.
TEST(LLMDerivedElement, SettingsAreCheckedWhenEnabled) {
  struct Case {
    Json options;
    std::string message;
  };
  const Case cases[] = {
      {{{"enabled", true}}, "derivation_kind, system_prompt, user_prompt must be set when enabled is True."},
      {{{"enabled", true}, {"derivation_kind", "k"}, {"system_prompt", ""}, {"user_prompt", "u"}},
       "system_prompt must be set when enabled is True."},
      {{{"enabled", true},
        {"derivation_kind", "k"},
        {"system_prompt", "s"},
        {"user_prompt", "no placeholder"}},
       "user_prompt must contain {text}, got: 'no placeholder'."},
      {{{"enabled", true},
        {"derivation_kind", "k"},
        {"system_prompt", "s"},
        {"user_prompt", "{text}"},
        {"max_concurrent_requests", 0}},
       "max_concurrent_requests must be >= 1, got 0."},
      {{{"enabled", true},
        {"derivation_kind", "k"},
        {"system_prompt", "s"},
        {"user_prompt", "{text}"},
        {"model_id", "nowhere/m"}},
       "Failed to build the LLM request processor for model 'nowhere/m'."},
  };
  for (const Case& c : cases) {
    try {
      // The element list is empty, so the error must come from checking the settings and not from
      // working on elements.
      LLMDerivedElementDataGenerator().generate(Json::array(), c.options);
      ADD_FAILURE() << "no error for " << c.options.dump();
    } catch (const ValueError& e) {
      // Searching backwards from position 0 can match only there, which makes this a prefix test;
      // the message may go on after the expected text.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
      // A failed build carries the build's own error as its cause.
      const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
      // The cast succeeds only when the thrown object also derives from std::nested_exception, as
      // std::throw_with_nested arranges. Its pointer is null when no exception was being handled,
      // so both are checked.
      EXPECT_EQ(nested != nullptr && nested->nested_ptr() != nullptr,
                c.message.starts_with("Failed to build"))
          << e.what();
    }
  }
  // Disabled: nothing is read.
  EXPECT_EQ(LLMDerivedElementDataGenerator().generate(Json::array({1}), {{"enabled", nullptr}}),
            Json::array({1}));
}

TEST(LLMDerivedElement, KeepsAtMostTheLimitInFlightAndAnswersInOrder) {
  ScriptedLMServer server;
  server.set_handler([](const std::string&, const std::string& body) -> std::optional<ScriptedAnswer> {
    // Earlier texts answer later, each with its own text.
    const size_t at = body.find("text ");
    // The search is case-sensitive, so it skips the "Text:" of the prompt and finds the chunk's
    // own text. stoi stops at the first character after the number.
    const int n = std::stoi(body.substr(at + 5));
    // Text 1 waits 30 * 0.002 = 0.06 seconds and text 30 only 0.002, so answers finish out of
    // input order.
    return ScriptedAnswer{200, ScriptedLMServer::completion("about " + std::to_string(n)), (31 - n) * 0.002};
  });
  const Json out = LLMDerivedElementDataGenerator().generate(
      chain(30), options_for(server, {{"max_concurrent_requests", 5}}));
  ASSERT_EQ(out.size(), 60u);
  // Each input is followed by its derived element, so the inputs sit at even positions and the
  // derived ones at 2 * i + 1.
  for (size_t i = 0; i < 30; ++i) EXPECT_EQ(out[2 * i + 1]["text"], "about " + std::to_string(i + 1));
  // Equality checks both sides: the limit is never exceeded, and it is really reached.
  EXPECT_EQ(server.max_in_flight(), 5);
}

TEST(LLMDerivedElement, ProcessorKeyIgnoresKeyOrderAndEmptyConfig) {
  using G = LLMDerivedElementDataGenerator;
  const Json a = {{"api_key", "k"}, {"base_url", "u"}}, b = {{"base_url", "u"}, {"api_key", "k"}};
  // The same credentials in another key order, and a null config against an empty one, must give
  // one key; otherwise equal settings would build separate processors.
  EXPECT_EQ(G::processor_key("m", a, nullptr, "s", "{text}"),
            G::processor_key("m", b, Json::object(), "s", "{text}"));
  // The prompts belong to the key, so a changed system prompt must not find the earlier processor.
  EXPECT_NE(G::processor_key("m", a, nullptr, "s", "{text}"),
            G::processor_key("m", a, nullptr, "s2", "{text}"));
  // Credentials may also be a plain text instead of a map; the key is 64 characters long.
  EXPECT_EQ(G::processor_key("m", "k", nullptr, "s", "{text}").size(), 64u);
}

}  // namespace
}  // namespace vorn_tessary::data_generator
