/*
 * Drives the compliance generator against a local scripted model server and checks what it sends,
 * what it returns and what it logs. Most tests script replies per extraction schema, build
 * settings that point at the server, run generate over small chunks, and then read the
 * "extractions" metadata beside the requests the server recorded. Tests of settings, of disabled
 * extractors and of single pieces of a run need no server. Where a test captures logs, the capture
 * must exist before the action whose lines it counts.
 */
#include "vorn_tessary/data_generator/regulation/compliance/id_regulation_compliance_data_generator.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "testing/scripted_lm_server.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/data_generator/regulation/compliance/models.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/utils/id_regulation/error_types.h"
#include "vorn_tessary/utils/id_regulation/errors.h"

namespace vorn_tessary::data_generator::regulation::compliance {
namespace {

namespace reg = vorn_tessary::id_regulation;
using vorn_testing::ScriptedAnswer;
using vorn_testing::ScriptedLMServer;

// Put in the credentials and echoed by the 401 reply below. Its text is distinctive so that a
// plain search of logs and results shows whether it leaked.
constexpr const char* kKey = "sk-distinctive-4b7f2e19a0";
const std::string kArticle =
    "Bank wajib menyampaikan laporan kepada Otoritas setiap bulan paling lambat tanggal 10.";

// The padded name and the unknown fields "extra" and "note" are deliberate: the result must hold
// the name trimmed, the unknown fields dropped and the absent description filled with an empty
// string.
const std::string kConceptReply = R"({"concepts": [{"name": " Bank ", "type": "entity", "extra": 1}],
    "concept_relationships": [{"source": "Bank", "predicate": "WAJIB_MENYAMPAIKAN", "target": "Laporan"}],
    "note": "ignored"})";
// The first entry needs normalising: its modality is padded and in lower case, and its
// target_object comes out as "object". The second has a modality outside the accepted set, so it
// is dropped and recorded as an error while the extractor still counts as a success.
const std::string kObligationReply = R"({"obligations": [
    {"obligation_name": "Pelaporan", "target_object": "laporan", "modality": " obligation ",
     "domain_labels": [" pelaporan "]},
    {"obligation_name": "Aneh", "modality": "RECOMMENDATION"}]})";

using vorn_testing::LogCapture;

// Builds an eligible article chunk. The chunk_id comes from the text's length in bytes, so a test
// can work out the expected id, but two texts of equal length share one.
Json chunk(const std::string& text, Json meta = Json::object()) {
  Json m = {{"chunk_id", "c-" + std::to_string(text.size())},
            {"file_id", "f1"},
            {"regulation_id", "PP-21-2024"},
            {"article", "5"},
            {"section_type", "body"}};
  // Values in meta replace the defaults key by key; a default can be overridden this way but not
  // removed.
  for (auto it = meta.begin(); it != meta.end(); ++it) m[it.key()] = it.value();
  return {{"text", text}, {"structure", "article"}, {"metadata", m}};
}

ComplianceSettings settings_for(const ScriptedLMServer& server) {
  ComplianceSettings s;
  s.model_id = "openai/gpt-test";
  s.credentials = {{"api_key", kKey}, {"base_url", server.url() + "/v1"}};
  // Without retries each extractor call is exactly one request, which is what makes the request
  // counts in these tests exact.
  s.retry_config = {{"max_retries", 0}, {"timeout", 5}};
  return s;
}

// The rule texts are the schema names each request carries, so the two extractors get different
// replies whichever request arrives first. The delay, in seconds, holds replies back so that calls
// overlap or time out.
void answer_both(ScriptedLMServer& server, double delay = 0) {
  server.add_rule("ConceptExtractionOutput", {200, ScriptedLMServer::completion(kConceptReply), delay});
  server.add_rule("ObligationExtractionOutput", {200, ScriptedLMServer::completion(kObligationReply), delay});
}

// Flattens the outcome of f into one string, so that a single substring search can cover code,
// message and context. Exceptions of other types pass through and fail the test.
std::string code_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const reg::IDRegulationBaseError& e) {
    return e.code() + std::string(" ") + e.message() + " " + e.context().dump();
  } catch (const ValueError& e) {
    return std::string("ValueError ") + e.what();
  }
  return "accepted";
}

// Every case spoils one otherwise valid settings object and looks for part of the resulting text.
// Construction alone must raise the error, since no run is started.
TEST(ComplianceGenerator, ChecksItsSettingsInOrder) {
  struct Case {
    std::function<void(ComplianceSettings&)> set;
    std::string want;  // a part of the code, message and context
  };
  // The template cases turn on how format fields are read: "{ payload }" names a field with spaces
  // in it and "{article_text.x}" asks for an attribute, so neither counts as the required
  // placeholder.
  const Case cases[] = {
      {[](auto& s) {
         // Both values are out of range; the expected message names only the first, which pins the
         // order of the checks.
         s.max_concurrent_requests = 0;
         s.min_text_length = -1;
       },
       "VORN-KRV-COMPLIANCE-INVALID-CONFIG max_concurrent_requests must be >= 1, got 0. Set "
       "max_concurrent_requests to at least 1 and retry."},
      {[](auto& s) { s.min_text_length = -1; }, "The min_text_length setting must be 0 or greater."},
      {[](auto& s) {
         // Doubled braces stand for literal braces, so this template has no field at all. The
         // extractor is switched off as well, which shows that its prompt is checked even when it
         // will not be used.
         s.concept_user_prompt = "Text: {{article_text}}";
         s.concept_extraction_enabled = false;
       },
       "VORN-KRV-COMPLIANCE-INVALID-CONFIG The concept_user_prompt template is missing the "
       "{article_text} placeholder. Add {article_text} to concept_user_prompt and create the generator "
       "again."},
      {[](auto& s) { s.obligation_user_prompt = "{ payload }"; },
       R"(missing the {payload} placeholder. Add {payload} to obligation_user_prompt and create the generator again. {"stage":"compliance","operation":"init","reason":"obligation_user_prompt"})"},
      {[](auto& s) { s.concept_user_prompt = "{article_text.x}"; }, "missing the {article_text}"},
      // Other fields would fail every call at run time: refused now.
      {[](auto& s) { s.concept_user_prompt = "{article_text} of {regulation}"; },
       "VORN-KRV-COMPLIANCE-PROMPT-TEMPLATE-INVALID The concept_user_prompt template may hold only "
       "the {article_text} placeholder, but it also holds {regulation}."},
      {[](auto& s) { s.obligation_system_prompt = "Answer as {\"obligations\": []}"; },
       R"(VORN-KRV-COMPLIANCE-PROMPT-TEMPLATE-INVALID The obligation_system_prompt template holds the placeholder {"obligations"}, and system prompts take none.)"},
      {[](auto& s) { s.concept_system_prompt = "Return {"; },
       "VORN-KRV-COMPLIANCE-PROMPT-TEMPLATE-INVALID The concept_system_prompt template has an "
       "unpaired brace (Single '{' encountered in format string)."},
      {[](auto& s) { s.concept_user_prompt = "{article_text"; },
       "ValueError expected '}' before end of string"},
      {[](auto& s) {
         // Outer doubled braces are literal and the inner pair is the field, so this renders as
         // the article in braces. A repeated field with a conversion and a format spec is also
         // accepted, and 0 is the lowest allowed minimum length.
         s.concept_user_prompt = "{{{article_text}}} {article_text!r:>9}";
         s.min_text_length = 0;
       },
       "accepted"},
      {[](auto& s) {
         // The lowest allowed limit, with nothing to extract: having both extractors off is a
         // valid configuration, not an error.
         s.max_concurrent_requests = 1;
         s.concept_extraction_enabled = false;
         s.obligation_extraction_enabled = false;
       },
       "accepted"},
  };
  for (const Case& c : cases) {
    ComplianceSettings s;
    s.model_id = "openai/m";
    c.set(s);
    const std::string got = code_of([&] { IDRegulationComplianceDataGenerator g(s); });
    EXPECT_NE(got.find(c.want), std::string::npos) << got;
  }
}

TEST(ComplianceGenerator, SendsBothExtractionsWithTheirPromptsAndSchemas) {
  ScriptedLMServer server;
  answer_both(server);
  LogCapture logs;
  IDRegulationComplianceDataGenerator g(settings_for(server));
  // The numeric article, the non-ASCII letter and the braced {x} each test the rendering of
  // prompts: the number must become a string, the letter must stay unescaped, and braces inside
  // the article must not be taken for a field.
  const Json in = Json::array({chunk(kArticle + " Pasal \u00e9 {x}", {{"article", 7}})});
  const Json out = g.generate(in, Json::object());

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  Json concept_req, obligation_req;
  // The two requests can arrive in either order, so they are told apart by schema name and not by
  // position.
  for (const auto& r : reqs) {
    Json b = Json::parse(r.body);
    (b["response_format"]["json_schema"]["name"] == kConceptSchemaId ? concept_req : obligation_req) = b;
  }
  ASSERT_FALSE(concept_req.is_null());
  ASSERT_FALSE(obligation_req.is_null());
  // The provider prefix is stripped for the request, while extraction_meta below keeps the full
  // model id.
  EXPECT_EQ(concept_req["model"], "gpt-test");
  EXPECT_EQ(concept_req["response_format"]["json_schema"]["schema"], concept_output_schema());
  EXPECT_EQ(obligation_req["response_format"]["json_schema"]["schema"], obligation_output_schema());
  // System prompts go out with their doubled braces single.
  const std::string system = concept_req["messages"][0]["content"];
  EXPECT_EQ(system.find("{{"), std::string::npos);
  EXPECT_NE(system.find("OUTPUT (STRICT JSON):\n{\n  \"concepts\": [],"), std::string::npos);
  EXPECT_EQ(concept_req["messages"][1]["content"],
            "Extract concepts and relationships from this article:\n\n" + kArticle + " Pasal \u00e9 {x}");
  // Compared as text and not as parsed JSON, so key order, spacing and the unescaped letter are
  // all part of what is checked.
  EXPECT_EQ(obligation_req["messages"][1]["content"],
            R"({"regulation_id": "PP-21-2024", "article_number": "7", "article_text": ")" + kArticle +
                " Pasal \u00e9 {x}\"}");

  const Json& x = out[0]["metadata"]["extractions"];
  EXPECT_EQ(x["concepts"], Json::parse(R"([{"name": "Bank", "type": "entity", "description": ""}])"));
  EXPECT_EQ(x["concept_relationships"].size(), 1u);
  ASSERT_EQ(x["obligations"].size(), 1u);  // the unknown modality is dropped
  EXPECT_EQ(x["obligations"][0]["modality"], "OBLIGATION");
  EXPECT_EQ(x["obligations"][0]["object"], "laporan");
  EXPECT_EQ(x["obligations"][0]["domain_labels"], Json::array({"pelaporan"}));
  const Json& meta = x["extraction_meta"];
  EXPECT_EQ(meta["concept_status"], "success");
  EXPECT_EQ(meta["obligation_status"], "success");
  EXPECT_EQ(meta["model_id"], "openai/gpt-test");
  // A dropped item leaves its error here although both statuses are "success", so a non-empty
  // error list does not by itself mean a fallback.
  ASSERT_EQ(meta["errors"].size(), 1u);
  EXPECT_EQ(meta["errors"][0]["code"], "VORN-KRV-COMPLIANCE-INVALID-MODALITY");
  // The index counts from 0 in the model's reply, before invalid items are removed, so 1 is the
  // second obligation.
  EXPECT_EQ(meta["errors"][0]["context"]["obligationIndex"], 1);
  // Everything else of the chunk is kept.
  EXPECT_EQ(out[0]["text"], in[0]["text"]);
  EXPECT_EQ(out[0]["metadata"]["chunk_id"], in[0]["metadata"]["chunk_id"]);

  // A second run reuses the processors: no new INFO line.
  g.generate(in, Json::object());
  // One line per extractor over both runs; four would mean the second run had built its processors
  // again.
  EXPECT_EQ(logs.count("Initialising LMRequestProcessor"), 2u);
  EXPECT_EQ(g.processor_count(), 2u);
}

// Covers both sides of the length limit. With the default minimum of 50, the second chunk trims to
// 49 characters and is skipped, while the third trims to exactly 50 and is processed.
TEST(ComplianceGenerator, SkipsIneligibleChunksAndKeepsOrder) {
  ScriptedLMServer server;
  answer_both(server);
  IDRegulationComplianceDataGenerator g(settings_for(server));
  const std::string fifty(50, 'x');
  const Json in = Json::array({
      chunk(kArticle, {{"section_type", "front_matter"}}),
      chunk("   " + fifty.substr(0, 49) + "   "),  // 49 characters after trimming
      chunk("  " + fifty + "  "),
      chunk(kArticle, {{"section_type", "Closing"}}),  // case matters
      {{"text", kArticle}},                            // no metadata
  });
  const Json out = g.generate(in, Json::object());
  ASSERT_EQ(out.size(), 5u);
  const std::vector<std::string> want = {"skipped", "skipped", "success", "success", "success"};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out[i]["metadata"]["extractions"]["extraction_meta"]["concept_status"], want[i]);
    EXPECT_EQ(out[i]["text"], in[i]["text"]);
  }
  // A skipped chunk names no model, because none was asked.
  EXPECT_FALSE(out[0]["metadata"]["extractions"]["extraction_meta"].contains("model_id"));
  // The chunk that came without metadata gains a mapping that holds just "extractions".
  EXPECT_EQ(out[4]["metadata"].size(), 1u);
  // Three eligible chunks times two extractors; the skipped chunks cost no request.
  EXPECT_EQ(server.request_count(), 6u);
  // The untrimmed text goes to the model.
  bool untrimmed = false;
  for (const auto& r : server.requests()) untrimmed |= r.body.find("  " + fifty + "  ") != std::string::npos;
  EXPECT_TRUE(untrimmed);
}

// Only the concept call is made to fail, so each case also shows that a failure stays within its
// extractor and leaves the obligations of the same chunk intact.
TEST(ComplianceGenerator, ClassifiesFailuresIntoFallbacks) {
  struct Case {
    ScriptedAnswer concept_answer;
    const char* code;
    // True where an exception lies behind the failure, either from the call or from schema
    // validation. False where the reply is simply not a JSON object, as with plain text or a list.
    bool has_exception_type;
  };
  const Case cases[] = {
      {{429, "{}"}, "VORN-KRV-COMPLIANCE-LLM-RATE-LIMITED", true},
      {{401, std::string(R"({"error": {"message": "Incorrect API key )") + kKey + "\"}}"},
       "VORN-KRV-COMPLIANCE-LLM-AUTH-FAILED",
       true},
      {{404, "{}"}, "VORN-KRV-COMPLIANCE-LLM-MODEL-NOT-FOUND", true},
      {{400, R"({"error": {"code": "context_length_exceeded", "message": "too long"}})"},
       "VORN-KRV-COMPLIANCE-LLM-INPUT-TOO-LARGE",
       true},
      {{422, "{}"}, "VORN-KRV-COMPLIANCE-LLM-INVALID-ARGUMENT", true},
      {{502, "{}"}, "VORN-KRV-COMPLIANCE-LLM-FAILED", true},
      {{200, ScriptedLMServer::completion("{}"), 2.0}, "VORN-KRV-COMPLIANCE-LLM-TIMEOUT", true},
      {{200, ScriptedLMServer::completion("no JSON here")}, "VORN-KRV-COMPLIANCE-SCHEMA-FAILED", false},
      {{200, ScriptedLMServer::completion(R"(["a list"])")}, "VORN-KRV-COMPLIANCE-SCHEMA-FAILED", false},
      {{200, ScriptedLMServer::completion(R"({"concepts": [{"type": "entity"}]})")},
       "VORN-KRV-COMPLIANCE-SCHEMA-FAILED",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ScriptedLMServer server;
    server.add_rule("ConceptExtractionOutput", c.concept_answer);
    server.add_rule("ObligationExtractionOutput", {200, ScriptedLMServer::completion(kObligationReply)});
    ComplianceSettings s = settings_for(server);
    // Short enough that the case delayed by 2.0 seconds times out, while the undelayed replies
    // have time to arrive.
    s.retry_config = {{"max_retries", 0}, {"timeout", 0.5}};
    IDRegulationComplianceDataGenerator g(s);
    LogCapture logs;
    const Json out = g.generate(Json::array({chunk(kArticle)}), Json::object());
    const Json& x = out[0]["metadata"]["extractions"];
    EXPECT_EQ(x["extraction_meta"]["concept_status"], "fallback");
    EXPECT_EQ(x["extraction_meta"]["obligation_status"], "success");
    EXPECT_TRUE(x["concepts"].empty());
    EXPECT_EQ(x["obligations"].size(), 1u);
    // The obligation reply adds its own invalid-modality error to the same list; the concept error
    // comes first, so index 0 is the one under test.
    const Json& first = x["extraction_meta"]["errors"][0];
    EXPECT_EQ(first["code"], c.code);
    EXPECT_EQ(first["context"].contains("exceptionType"), c.has_exception_type) << first.dump();
    EXPECT_EQ(first["context"]["chunkId"], "c-" + std::to_string(kArticle.size()));
    // The referenceId ties the record in the result to its log line, and a count of one shows that
    // the failure was not logged again further up.
    EXPECT_EQ(logs.count(first["referenceId"].get<std::string>(), vorn_core::kWarning), 1u);  // recorded once
    // The key is in no log line and no error record.
    for (const auto& r : logs.records()) {
      EXPECT_EQ((r.message + r.extra.dump()).find(kKey), std::string::npos) << r.message;
    }
    EXPECT_EQ(out.dump().find(kKey), std::string::npos);
  }
}

// Ten chunks make 20 calls. One at a time they take at least 20 * 0.03 = 0.6 seconds, and four at
// a time at least 5 * 0.2 = 1 second, so the delays keep the test short while still forcing
// overlap.
TEST(ComplianceGenerator, NeverExceedsItsConcurrencyLimit) {
  for (long long limit : {1LL, 4LL}) {
    SCOPED_TRACE(limit);
    ScriptedLMServer server;
    // Replies slow enough that every allowed request is in flight at once,
    // even on a loaded machine.
    answer_both(server, limit == 1 ? 0.03 : 0.2);
    ComplianceSettings s = settings_for(server);
    s.max_concurrent_requests = limit;
    IDRegulationComplianceDataGenerator g(s);
    Json in = Json::array();
    for (int i = 0; i < 10; ++i) in.push_back(chunk(kArticle + " " + std::to_string(i)));
    const Json out = g.generate(in, Json::object());
    EXPECT_EQ(server.request_count(), 20u);
    // Equality checks both directions: the limit is never passed, and it is actually reached, so a
    // run that quietly went one by one would fail at 4.
    EXPECT_EQ(server.max_in_flight(), limit);
    for (const Json& c : out)
      EXPECT_EQ(c["metadata"]["extractions"]["extraction_meta"]["obligation_status"], "success");
  }
}

TEST(ComplianceGenerator, FailsARunThatDegradesPastItsThreshold) {
  ScriptedLMServer server;
  // Must be added before the general rules. A request for the broken article also carries a schema
  // name, and the earlier rule has to win for both of its extractors to fail.
  server.add_rule("broken article", {500, "{}"});
  answer_both(server);
  IDRegulationComplianceDataGenerator g(settings_for(server));
  // The last chunk is too short to be eligible and stays out of the ratio: 1 fallback among 4
  // eligible chunks gives 0.25, not 1 in 5.
  Json in = Json::array({chunk(kArticle + " 1"), chunk(kArticle + " 2"), chunk(kArticle + " 3"),
                         chunk(kArticle + " broken article"), chunk("short")});
  LogCapture logs;
  EXPECT_NO_THROW(g.generate(in, {{"degraded_failure_ratio", 0.25}}));  // 1 of 4 is not above
  EXPECT_NO_THROW(g.generate(in, Json::object()));
  try {
    // Just below the actual 0.25, so the same input that passed above now raises.
    g.generate(in, {{"degraded_failure_ratio", 0.24}});
    ADD_FAILURE() << "no error";
  } catch (const reg::ComplianceRunDegradedError& e) {
    EXPECT_TRUE(e.recorded());
    EXPECT_EQ(e.context(), Json::parse(R"({"stage": "compliance", "operation": "generate",
        "eligibleCount": 4, "fallbackCount": 1, "successCount": 3, "failureRatio": 0.25})"));
  }
  // The summary is logged before the check, also for the failing run.
  EXPECT_EQ(logs.count("Compliance extraction run summary: eligible=4 success=3 fallback=1 error_codes={"),
            3u);
  // Error codes are counted per extractor and fallbacks per chunk, hence 2 here beside fallback=1
  // for the same broken article.
  EXPECT_EQ(logs.count("\"VORN-KRV-COMPLIANCE-LLM-FAILED\":2}"), 3u);
  // A native caller's ratio is checked before any chunk is read.
  EXPECT_THROW(g.generate(in, {{"degraded_failure_ratio", "0.2"}}), InvalidConfigError);

  // The ratio is reported rounded half to even.
  const vorn_core::Logger& log = g.logger();
  struct Case {
    long long eligible, fallback;
    double threshold;
    double reported;
  };
  // 1/32 is 0.03125 and 3/32 is 0.09375, both exact in binary and so true ties at four decimals:
  // the first goes down to the even 0.0312, the second up to the even 0.0938. 1/3 is no tie and
  // just exceeds its threshold of 0.33.
  for (const Case& c : {Case{32, 1, 0, 0.0312}, Case{32, 3, 0, 0.0938}, Case{3, 1, 0.33, 0.3333}}) {
    try {
      g.raise_if_run_degraded(c.threshold, c.eligible, c.eligible - c.fallback, c.fallback, log);
      ADD_FAILURE();
    } catch (const reg::ComplianceRunDegradedError& e) {
      EXPECT_EQ(e.context()["failureRatio"], c.reported);
    }
  }
  // With nothing eligible there is no share to compute, so even a threshold of 0 does not raise.
  EXPECT_NO_THROW(g.raise_if_run_degraded(0.0, 0, 0, 0, log));  // no eligible chunk
}

TEST(ComplianceGenerator, UnchangedInputWhenThereIsNothingToDo) {
  ComplianceSettings s;
  // An unusable model id does no harm here, because with both extractors off no processor is ever
  // built.
  s.model_id = "nonsense";
  s.concept_extraction_enabled = false;
  s.obligation_extraction_enabled = false;
  IDRegulationComplianceDataGenerator g(s);
  LogCapture logs;
  // Empty input returns before anything is logged, whereas the disabled case below reports itself
  // once.
  EXPECT_TRUE(g.extract_sections(Json::array(), Json::object()).is_null());
  EXPECT_TRUE(logs.records().empty());
  const Json in = Json::array({chunk(kArticle)});
  EXPECT_TRUE(g.extract_sections(in, Json::object()).is_null());
  EXPECT_EQ(logs.count("VORN-KRV-COMPLIANCE-DISABLED"), 1u);
  EXPECT_EQ(g.generate(in, Json::object()), in);
  EXPECT_EQ(g.processor_count(), 0u);
}

// Bad model settings pass construction and surface in generate, when the processors are built.
// They raise instead of turning each chunk into a fallback, since every call would fail in the
// same way.
TEST(ComplianceGenerator, BadModelSettingsFailTheRunBeforeAnyCall) {
  ScriptedLMServer server;
  ComplianceSettings s = settings_for(server);
  s.retry_config = {{"attempts", 3}};
  IDRegulationComplianceDataGenerator g(s);
  LogCapture logs;
  const std::string got = code_of([&] { g.generate(Json::array({chunk(kArticle)}), Json::object()); });
  EXPECT_NE(got.find(R"(VORN-KRV-COMPLIANCE-INVALID-CONFIG The compliance retry_config setting is invalid.)"),
            std::string::npos)
      << got;
  EXPECT_NE(got.find(R"("reason":"retry_config")"), std::string::npos);
  s = settings_for(server);
  s.model_id = "acme/unknown";
  IDRegulationComplianceDataGenerator g2(s);
  EXPECT_NE(code_of([&] {
              g2.generate(Json::array({chunk(kArticle)}), Json::object());
            }).find(R"("reason":"build_lm_invoker")"),
            std::string::npos);
  // Neither run reached the server, and neither left a half-built processor in the cache for a
  // later run to pick up.
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(g.processor_count() + g2.processor_count(), 0u);
  for (const auto& r : logs.records()) {
    EXPECT_EQ((r.message + r.extra.dump()).find(kKey), std::string::npos) << r.message;
  }
}

TEST(ComplianceGenerator, SectionsOfFailedChunksAndDisabledExtractors) {
  ComplianceSettings s;
  s.model_id = "openai/m";
  LogCapture logs;
  // The order matters: the loop leaves s with the obligation extractor off, and the generator
  // built after it depends on that.
  for (bool obligation_on : {true, false}) {
    SCOPED_TRACE(obligation_on);
    s.obligation_extraction_enabled = obligation_on;
    IDRegulationComplianceDataGenerator g(s);
    // The null file_id must not show up in the error context, while chunk_id and article must.
    const Json c = {{"text", "x"},
                    {"metadata", {{"chunk_id", "c9"}, {"file_id", nullptr}, {"article", "3"}}}};
    const Json x = g.unexpected_failure_section(ComplianceChunk::from_json(c),
                                                std::make_exception_ptr(KeyError("text")), g.logger());
    const Json& meta = x["extraction_meta"];
    EXPECT_EQ(meta["concept_status"], "fallback");
    EXPECT_EQ(meta["obligation_status"], obligation_on ? "fallback" : "skipped");
    EXPECT_EQ(meta["model_id"], "openai/m");
    ASSERT_EQ(meta["errors"].size(), obligation_on ? 2u : 1u);
    EXPECT_EQ(meta["errors"][0], meta["errors"].back());  // one occurrence, listed per extractor
    EXPECT_EQ(meta["errors"][0]["code"], "VORN-KRV-COMPLIANCE-PROCESSING-FAILED");
    EXPECT_EQ(meta["errors"][0]["context"], Json::parse(R"({"stage": "compliance",
        "operation": "process_chunk", "exceptionType": "KeyError", "chunkId": "c9", "article": "3"})"));
    // Listed under two extractors, the failure is still logged once, because both entries are the
    // same record.
    EXPECT_EQ(logs.count(meta["errors"][0]["referenceId"].get<std::string>(), vorn_core::kWarning), 1u);
  }
  // A result of a disabled extractor is dropped with its errors.
  IDRegulationComplianceDataGenerator g(s);
  // An extractor's error travels inside its payload under this key until the section is built.
  const Json failed = {{"concepts", Json::array()}, {"_id_regulation_error", {{"code", "X"}}}};
  // The concept result is present but its flag is off, so it is discarded. The obligation flag is
  // on but there is no result for it, which also gives "skipped". With no errors left, the
  // "errors" key is absent altogether.
  const Json x = g.build_extractions_section({{"concept", {"fallback", failed}}}, false, true);
  EXPECT_EQ(x["extraction_meta"], Json::parse(R"({"concept_status": "skipped",
      "obligation_status": "skipped", "model_id": "openai/m"})"));
}

TEST(ComplianceModels, ValidatesRepliesAsTheRecordsDo) {
  // Missing lists are valid and come back empty, so a model that finds nothing may answer with an
  // empty object.
  EXPECT_EQ(validate_concept_output(Json::object()),
            Json::parse(R"({"concepts": [], "concept_relationships": []})"));
  // The first item gives the same value under both of its names, and the second gives nothing at
  // all, which is allowed: its fields take their defaults.
  Json o = validate_obligation_output(
      Json::parse(R"({"obligations": [{"object": "a", "target_object": "b"}, {}]})"), false);
  EXPECT_EQ(o["obligations"][0]["target_object"], "a");  // the alias wins
  EXPECT_EQ(o["obligations"][1]["domain_labels"], Json::array());
  try {
    // Four separate faults: a null and a number where strings belong, a string where a list
    // belongs, and an item that is no mapping. All four must be reported together, not just the
    // first.
    validate_obligation_output(Json::parse(R"({"obligations": [{"condition": null}, {"subject": 3},
        {"domain_labels": "x"}, 5]})"),
                               true);
    ADD_FAILURE();
  } catch (const SchemaValidationError& e) {
    EXPECT_EQ(e.errors().size(), 4u);
    EXPECT_NE(std::string(e.what()).find("obligations.0.condition\n  Input should be a valid string"),
              std::string::npos);
  }
  // The relationship lacks its predicate. Unlike the fields of an obligation, this one has no
  // default, so the whole reply is refused.
  EXPECT_THROW(
      validate_concept_output(Json::parse(R"({"concept_relationships": [{"source": "a", "target": "b"}]})")),
      SchemaValidationError);
}

}  // namespace
}  // namespace vorn_tessary::data_generator::regulation::compliance
