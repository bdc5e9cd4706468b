/*
 * Checks the error layer for id_regulation from end to end: the catalogue of codes, the error
 * objects built from it, their recording to a sink or a log, and the classifiers that turn foreign
 * exceptions into codes. Caught exceptions are modelled as CaughtError values filled in by hand or
 * made from real exceptions, so each classifier input can be set up exactly. A recurring check is
 * that document text placed in messages or context does not reach payloads, sink records or log
 * lines. The recording tests touch state that outlives one error object, namely the registered
 * sink and the remembered reference ids, so their order of calls matters.
 */
#include "vorn_tessary/utils/id_regulation/errors.h"

#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/log_capture.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/utils/id_regulation/error_types.h"
#include "vorn_tessary/utils/id_regulation/test_support.h"

namespace vorn_tessary::id_regulation {
namespace {

using C = IDRegulationErrorCode;

using vorn_testing::LogCapture;
using vorn_testing::LoggedRecord;

// Collects keys in iteration order. The expected lists compared with it are not alphabetical, so
// those checks also pin that payload keys keep their insertion order.
std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// Stands for regulation text that must not leak. Several tests search their output for its first
// word, "Setiap", so changing the opening of this text would leave those searches proving nothing.
constexpr const char* kDocumentText = "Setiap orang yang dengan sengaja melanggar Pasal 5 dipidana";

TEST(ErrorCodes, CodesFollowTheMemberNamesAndConvertExactly) {
  ASSERT_EQ(all_error_codes().size(), 63u);
  EXPECT_EQ(all_error_codes().front(), C::ROUTE_NO_STRUCTURAL_SIGNAL);
  EXPECT_EQ(all_error_codes().back(), C::ERROR_PAYLOAD_INVALID);
  std::set<std::string_view> seen;
  // Rebuilds each public code from its member name by adding the prefix and turning underscores
  // into hyphens, so PARSE_FAILED gives VORN-KRV-PARSE-FAILED. Converting back must return the
  // same member.
  for (C code : all_error_codes()) {
    std::string want = "VORN-KRV-";
    for (char c : code_name(code)) want += c == '_' ? '-' : c;
    EXPECT_EQ(to_string(code), want);
    EXPECT_EQ(error_code_from_string(want), code);
    seen.insert(to_string(code));
  }
  // The set drops duplicates, so a full count shows that no two members share a public string.
  EXPECT_EQ(seen.size(), 63u);
  EXPECT_EQ(to_string(C::ROUTE_CORRUPTION_GLUED_PASAL_ROMAN), "VORN-KRV-ROUTE-CORRUPTION-GLUED-PASAL-ROMAN");
  // Parsing is exact: wrong case, underscores in place of hyphens, a member name without its
  // prefix and the prefix alone are all refused with ValueError.
  for (const char* bad : {"vorn-krv-parse-failed", "VORN_KRV_PARSE_FAILED", "PARSE_FAILED", "VORN-KRV-"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(error_code_from_string(bad), ValueError);
  }
  EXPECT_EQ(error_kind_from_string("policy"), IDRegulationErrorKind::POLICY);
  EXPECT_EQ(to_string(IDRegulationErrorKind::ERROR), "error");
  EXPECT_THROW(error_kind_from_string("Policy"), ValueError);
}

TEST(ErrorCatalogue, EntriesFollowTheCatalogueRules) {
  const auto& entries = id_regulation_error_types();
  ASSERT_EQ(entries.size(), 63u);
  std::map<IDRegulationErrorKind, int> kinds;
  std::map<RecoveryShape, int> shapes;
  std::set<C> validation, backend;
  for (size_t i = 0; i < entries.size(); ++i) {
    const CatalogEntry& e = entries[i];
    SCOPED_TRACE(e.class_name);
    // The catalogue must list its entries in the same order as the codes, so a new code has to be
    // inserted at the same position in both.
    EXPECT_EQ(e.code, all_error_codes()[i]);
    std::string want;
    bool upper = true;
    // Derives the class name from the member name: the first letter after each underscore stays
    // upper case and the rest are lowered, then "Error" is added. INDEX_WRITE_FAILED becomes
    // IndexWriteFailedError.
    for (char c : code_name(e.code)) {
      if (c == '_') {
        upper = true;
        continue;
      }
      want += upper ? c : static_cast<char>(std::tolower(c));
      upper = false;
    }
    EXPECT_EQ(std::string(e.class_name), want + "Error");
    ++kinds[e.kind];
    ++shapes[e.recovery_shape];
    if (e.recovery_shape == RecoveryShape::ESCALATE) {
      EXPECT_TRUE(std::string(e.default_message).ends_with("Contact support with the reference ID."));
    }
    // The backend test comes first because the unsupported backend class can also be caught as a
    // validation error. The else keeps the two sets apart.
    if (e.is_unsupported_backend())
      backend.insert(e.code);
    else if (e.is_validation())
      validation.insert(e.code);
  }
  // The kinds add up to the catalogue size, 37 + 14 + 12 = 63, and so do the recovery shapes
  // below, 46 + 5 + 3 + 8 + 1 = 63. Adding an entry therefore means updating one count in each
  // group as well as the totals.
  EXPECT_EQ(kinds[IDRegulationErrorKind::ERROR], 37);
  EXPECT_EQ(kinds[IDRegulationErrorKind::DEGRADATION], 14);
  EXPECT_EQ(kinds[IDRegulationErrorKind::POLICY], 12);
  EXPECT_EQ(shapes[RecoveryShape::NO_RETRY], 46);
  EXPECT_EQ(shapes[RecoveryShape::ESCALATE], 5);
  EXPECT_EQ(shapes[RecoveryShape::RETRY_10], 3);
  EXPECT_EQ(shapes[RecoveryShape::RETRY_15], 8);
  EXPECT_EQ(shapes[RecoveryShape::RETRY_30], 1);
  EXPECT_EQ(backend, (std::set<C>{C::INDEX_UNSUPPORTED_BACKEND}));
  EXPECT_EQ(validation,
            (std::set<C>{C::CHUNKER_ROUTE_INPUT_INVALID, C::PARSE_METADATA_OVERRIDE_INVALID,
                         C::METADATA_SHAPE_INVALID, C::COMPLIANCE_PROMPT_TEMPLATE_INVALID,
                         C::COMPLIANCE_INVALID_CONFIG, C::INDEX_VALIDATION_FAILED, C::INDEX_FILE_ID_MISMATCH,
                         C::INDEX_INVALID_ARGUMENT, C::ERROR_PAYLOAD_INVALID}));
  // The suffix is added even when the member name already ends in ERROR, hence the doubled word.
  EXPECT_EQ(catalog_entry(C::ROUTE_ASSESSOR_ERROR).class_name, std::string("RouteAssessorErrorError"));
  EXPECT_EQ(catalog_entry(C::ERROR_PAYLOAD_INVALID).description(),
            "ID Regulation error ``VORN-KRV-ERROR-PAYLOAD-INVALID``.");
}

TEST(SafeDiagnostics, DigestIsTwelveHexCharactersOfSha256) {
  EXPECT_EQ(digest_source(""), "e3b0c44298fc");
  EXPECT_EQ(digest_source("/data/uu-1-2020.pdf"), digest_source("/data/uu-1-2020.pdf"));
  // regex_match must cover the whole string, so this fixes the length at twelve as well as the
  // lower-case hex alphabet.
  EXPECT_TRUE(std::regex_match(digest_source("x"), std::regex("[0-9a-f]{12}")));
}

TEST(SafeDiagnostics, SanitizeKeepsAllowlistedKeysAndCutsTextAtAnyDepth) {
  EXPECT_EQ(sanitize_context(nullptr), Json::object());
  EXPECT_EQ(sanitize_context(Json::object()), Json::object());
  // A key outside the allowlist is removed together with its value, not merely shortened, while
  // the allowed number passes through unchanged.
  EXPECT_EQ(sanitize_context({{"text", kDocumentText}, {"page", 3}}), (Json{{"page", 3}}));

  std::string multibyte;
  // This value sits exactly on the 128 limit in code points but is twice that in bytes. It must
  // come back whole, which shows that the cut counts characters and cannot split a multibyte
  // sequence.
  for (int i = 0; i < 128; ++i) multibyte += "\xc3\xa9";  // 128 code points, 256 bytes
  const std::string long_text(200, 'x');
  Json ids = Json::array();
  // A long list keeps its length: 1000 strings and one number come back as 1001 elements, with the
  // strings cut to 128 and the number untouched.
  for (int i = 0; i < 1000; ++i) ids.push_back(long_text);
  ids.push_back(7);
  // The nested braces build a map whose "nested" entry is a list holding a string and then another
  // map, so the sanitiser has to descend through map, list and map to reach the last string.
  const Json out = sanitize_context({{"reason", long_text},
                                     {"field", std::string(128, 'y')},
                                     {"stage", multibyte},
                                     {"mismatchedChunkIds", ids},
                                     {"missingFields", {{"nested", {long_text, {{"deep", long_text}}}}}}});
  EXPECT_EQ(keys_of(out),
            (std::vector<std::string>{"reason", "field", "stage", "mismatchedChunkIds", "missingFields"}));
  EXPECT_EQ(out["reason"], std::string(128, 'x'));
  EXPECT_EQ(out["field"], std::string(128, 'y'));
  EXPECT_EQ(out["stage"], multibyte);
  ASSERT_EQ(out["mismatchedChunkIds"].size(), 1001u);
  EXPECT_EQ(out["mismatchedChunkIds"][999], std::string(128, 'x'));
  EXPECT_EQ(out["mismatchedChunkIds"][1000], 7);
  // Nested maps and lists are sanitised too, so long document text cannot
  // ride into a payload inside them.
  EXPECT_EQ(out["missingFields"]["nested"][0], std::string(128, 'x'));
  EXPECT_EQ(out["missingFields"]["nested"][1]["deep"], std::string(128, 'x'));
}

// Builds a validation error whose own message is document text. A summary that fell back to the
// message instead of the type name or the entries would show up at once in the comparisons.
CaughtError validation_failure(Json entries) {
  CaughtError e;
  e.type_name = "ValidationError";
  e.message = kDocumentText;
  e.validation_errors = std::move(entries);
  return e;
}

TEST(SafeDiagnostics, SafeDetailSummarisesCaughtErrors) {
  EXPECT_EQ(safe_detail_for_log("3 chunks"), "3 chunks");
  EXPECT_EQ(safe_detail_for_log(std::nullopt), std::nullopt);
  CaughtError plain;
  plain.type_name = "RuntimeError";
  plain.message = kDocumentText;
  // Once a caught error is given, its type name takes the place of the caller's detail, and its
  // message is not used.
  EXPECT_EQ(safe_detail_for_log("detail", &plain), "RuntimeError");

  struct Case {
    Json entries;
    std::string want;
  };
  // Each entry is summarised as type, colon and location joined by dots, with semicolons between
  // entries, so the location y, 0, z becomes y.0.z. The "msg" value is left out. A missing type
  // reads as "error" and a missing location leaves nothing after the colon. With no usable entry
  // the type name is returned.
  const Case cases[] = {
      {Json::parse(R"([{"type":"A","loc":["x"],"msg":"secret"},{"type":"B","loc":["y",0,"z"]}])"),
       "A:x;B:y.0.z"},
      {Json::parse(R"([{"loc":["x"]}])"), "error:x"},
      {Json::parse(R"([{"type":"missing"}])"), "missing:"},
      {Json::array(), "ValidationError"},
      {Json::parse(R"(["not a map"])"), "ValidationError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries.dump());
    CaughtError e = validation_failure(c.entries);
    EXPECT_EQ(safe_detail_for_log("ignored", &e), c.want);
  }
  // Models an error that refused to list its entries; the summary then falls back to the type name
  // instead of failing.
  CaughtError refused = validation_failure(Json::array());
  refused.validation_listing_failed = true;
  EXPECT_EQ(safe_detail_for_log(std::nullopt, &refused), "ValidationError");
}

TEST(SafeDiagnostics, TracebackAndDebugRecordCarryNoDocumentText) {
  CaughtError e;
  e.type_name = "ValueError";
  e.message = kDocumentText;
  // Without stack frames the "Traceback" header is left out too. The type name stands where the
  // message would normally be, which is why it appears twice.
  EXPECT_EQ(format_safe_traceback(e), "ValueError: ValueError\n");
  e.stack = {"  File \"x.py\", line 3, in f\n"};
  const std::string tb = format_safe_traceback(e);
  EXPECT_EQ(tb,
            "Traceback (most recent call last):\n  File \"x.py\", line 3, in f\nValueError: ValueError\n");
  EXPECT_EQ(tb.find("Setiap"), std::string::npos);

  EXPECT_EQ(build_debug_info(nullptr), std::nullopt);
  // This error has no stack, so its record has no traceback key even though a traceback is
  // included by default. The type name also replaces the original message.
  CaughtError never_raised;
  never_raised.type_name = "KeyError";
  never_raised.message = kDocumentText;
  EXPECT_EQ(*build_debug_info(&never_raised),
            (Json{{"class_name", "KeyError"}, {"error_type", "KeyError"}, {"original_message", "KeyError"}}));
  EXPECT_FALSE(build_debug_info(&e, false)->contains("traceback"));
  EXPECT_TRUE(build_debug_info(&e)->contains("traceback"));

  CaughtError wrapper;
  wrapper.type_name = "UnexpectedError";
  // An error type already held in the wrapper's own debug record wins, so the root cause stays
  // visible through wrapping, while class_name still names the wrapper.
  wrapper.debug_info = {{"error_type", "TransientError"}};
  EXPECT_EQ((*build_debug_info(&wrapper))["error_type"], "TransientError");
  EXPECT_EQ((*build_debug_info(&wrapper))["class_name"], "UnexpectedError");
  wrapper.debug_info = {{"error_type", ""}};
  EXPECT_EQ((*build_debug_info(&wrapper))["error_type"], "UnexpectedError");

  // No exception is being handled at this point, so current() has nothing to format and gives the
  // same result as none().
  EXPECT_EQ(format_exception_traceback(ExcInfo::current()), "");
  EXPECT_EQ(format_exception_traceback(ExcInfo::none()), "");
}

TEST(BaseError, DefaultsCopiesAndPayloadShape) {
  ChunkerEmptyInputError err;
  EXPECT_EQ(err.message(), catalog_entry(C::CHUNKER_EMPTY_INPUT).default_message);
  EXPECT_EQ(err.debug_info(), (Json{{"class_name", "ChunkerEmptyInputError"}}));
  // Matches a random version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or
  // b.
  EXPECT_TRUE(std::regex_match(
      err.reference_id(), std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // The six-digit fraction is optional, but the offset must be written as +00:00, so a trailing Z
  // would not match.
  EXPECT_TRUE(
      std::regex_match(err.timestamp(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00)")));
  EXPECT_EQ(err.context(), Json::object());
  EXPECT_EQ(err.recovery(), (Json{{"retryable", false}}));
  EXPECT_FALSE(err.recorded());
  EXPECT_NE(ChunkerEmptyInputError().reference_id(), err.reference_id());
  EXPECT_STREQ(err.code(), "VORN-KRV-CHUNKER-EMPTY-INPUT");

  Json pub = err.to_public_dict();
  EXPECT_EQ(keys_of(pub), (std::vector<std::string>{"code", "kind", "message", "referenceId", "retryable",
                                                    "timestamp", "recovery", "context"}));
  EXPECT_EQ(pub["kind"], "error");
  // Edits the returned payload to show that it is a deep copy: the error's own recovery record
  // must not change with it.
  pub["recovery"]["retryable"] = true;
  EXPECT_EQ(err.recovery(), (Json{{"retryable", false}}));
  EXPECT_EQ(keys_of(err.to_debug_dict()).back(), "debugInfo");
  EXPECT_EQ(err.to_dict(), err.to_public_dict());

  // The setter returns the same object, so calls can be chained without copying the error.
  EXPECT_EQ(&err.with_recorded(), &err);
  EXPECT_TRUE(err.recorded());
  err.with_recorded(false);
  EXPECT_FALSE(err.recorded());

  EXPECT_NE(ChunkerEmptyInputError(std::nullopt, {.reference_id = ""}).reference_id(), "");
  // A reference id or timestamp given by the caller is kept as it is, which lets an error be
  // rebuilt under an earlier identity.
  EXPECT_EQ(ChunkerEmptyInputError(std::nullopt, {.reference_id = "ref-1"}).reference_id(), "ref-1");
  EXPECT_EQ(ChunkerEmptyInputError(std::nullopt, {.timestamp = "2021-01-05T10:00:00+00:00"}).timestamp(),
            "2021-01-05T10:00:00+00:00");
}

TEST(BaseError, DebugRecordTakesTheGivenRecordOrTheCause) {
  CaughtError cause;
  cause.type_name = "TimeoutError";
  cause.message = kDocumentText;
  ParseFailedError with_cause(std::nullopt, {.exc = cause});
  EXPECT_EQ(with_cause.debug_info(), (Json{{"class_name", "ParseFailedError"},
                                           {"error_type", "TimeoutError"},
                                           {"original_message", "TimeoutError"}}));
  const Json given = {{"class_name", "Other"}, {"note", 1}};
  // A supplied record wins over the cause, so no error_type or original_message is added from the
  // TimeoutError. Its class_name is still overwritten with the real class, while other keys such
  // as "note" are kept.
  ParseFailedError with_record(std::nullopt, {.debug_info = given, .exc = cause});
  EXPECT_EQ(with_record.debug_info(), (Json{{"class_name", "ParseFailedError"}, {"note", 1}}));
  // The debug record must be a map; a list is refused during construction.
  EXPECT_THROW(ParseFailedError(std::nullopt, {.debug_info = Json::array()}), TypeError);
}

TEST(BaseError, EffectiveRecoveryFollowsTheOverrides) {
  const Json retry15 = catalog_entry(C::INDEX_WRITE_FAILED).recovery();
  struct Case {
    const char* name;
    C code;
    std::optional<Json> recovery;
    std::optional<bool> retryable;
    Json want;
    bool want_retryable;
  };
  // The retryable flag outranks both the record and the class default. When the result is not
  // retryable, the wait and attempt limits are removed: wait 5 and 2 attempts without a retryable
  // key leave just the note, and retryable() reports false. When the flag turns a record's false
  // into true, its wait of 5 stays.
  const Case cases[] = {
      {"class default", C::INDEX_WRITE_FAILED, std::nullopt, std::nullopt, retry15, true},
      {"retryable on a plain class", C::CHUNKER_EMPTY_INPUT, std::nullopt, true, {{"retryable", true}}, true},
      {"not retryable on a retry class",
       C::INDEX_WRITE_FAILED,
       std::nullopt,
       false,
       {{"retryable", false}, {"escalate_when", "still failing after max_attempts"}},
       false},
      {"record without retryable",
       C::CHUNKER_EMPTY_INPUT,
       Json{{"retry_after_seconds", 5}, {"max_attempts", 2}, {"note", "x"}},
       std::nullopt,
       {{"note", "x"}},
       false},
      {"record and flag",
       C::CHUNKER_EMPTY_INPUT,
       Json{{"retryable", false}, {"retry_after_seconds", 5}},
       true,
       {{"retryable", true}, {"retry_after_seconds", 5}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto err =
        make_id_regulation_error(c.code, std::nullopt, {.recovery = c.recovery, .retryable = c.retryable});
    EXPECT_EQ(err->recovery(), c.want);
    EXPECT_EQ(err->retryable(), c.want_retryable);
    EXPECT_EQ(err->to_public_dict()["retryable"], c.want_retryable);
  }
  // The catalogue is shared by later errors, so overriding the recovery of one object must leave
  // the class default as it was.
  EXPECT_EQ(catalog_entry(C::INDEX_WRITE_FAILED).recovery(), retry15);
}

TEST(BaseError, ClassesCatchAsTheirRoots) {
  EXPECT_THROW(IndexUnsupportedBackendError().raise(), IDRegulationUnsupportedBackendError);
  EXPECT_THROW(IndexUnsupportedBackendError().raise(), IDRegulationValidationError);
  EXPECT_THROW(MetadataShapeInvalidError().raise(), IDRegulationValidationError);
  EXPECT_THROW(ChunkerEmptyInputError().raise(), IDRegulationError);
  EXPECT_THROW(ChunkerEmptyInputError().raise(), vorn_core::BaseError);
  auto made = make_id_regulation_error(C::ERROR_PAYLOAD_INVALID, "custom");
  EXPECT_STREQ(made->name(), "ErrorPayloadInvalidError");
  EXPECT_EQ(made->message(), "custom");
  // The pointer returned by the factory is typed by a base class, yet raise() must throw the
  // concrete class. A plain throw of the dereferenced pointer would slice it.
  EXPECT_THROW(made->raise(), ErrorPayloadInvalidError);
  // Comparing addresses shows that the lookup returns the catalogue entry itself, not a copy. It
  // takes the public code string; the bare member name below raises KeyError.
  EXPECT_EQ(&resolve_error_type("VORN-KRV-PARSE-TITLE-FALLBACK"), &catalog_entry(C::PARSE_TITLE_FALLBACK));
  EXPECT_THROW(resolve_error_type("ERROR_PAYLOAD_INVALID"), KeyError);
  for (C code : all_error_codes()) {
    EXPECT_EQ(resolve_error_type(to_string(code)).code, code);
    EXPECT_EQ(make_id_regulation_error(code)->code_member(), code);
  }
}

TEST(FailureRecording, RecordsAnOccurrenceOnceToTheSink) {
  FailureCapture sink;
  LogCapture log;
  const vorn_core::Logger logger("test.regulation");
  CaughtError cause;
  cause.type_name = "ValueError";
  cause.message = kDocumentText;
  cause.stack = {"  frame\n"};
  ChunkerGroupingFailedError err(
      std::nullopt,
      {.context = {{"stage", "chunker"}, {"reason", "grouping"}, {"text", kDocumentText}}, .exc = cause});
  record_id_regulation_failure(err, {.logger = &logger});
  EXPECT_TRUE(err.recorded());
  // The first call set the recorded flag, so this repeat must not deliver again. The log stays
  // empty as well, since delivery to a sink replaces logging even when a logger is passed.
  record_id_regulation_failure(err, {.logger = &logger});
  ASSERT_EQ(sink.failures.size(), 1u);
  EXPECT_TRUE(log.records().empty());

  Json& record = sink.failures[0];
  EXPECT_EQ(keys_of(record),
            (std::vector<std::string>{"reference_id", "code", "service", "operation", "stage", "timestamp",
                                      "debug_info", "context", "recovery"}));
  EXPECT_EQ(record["service"], "vorn-tessary");
  // The context names no operation, so the key is present with null; the record keeps a fixed set
  // of keys for its reader.
  EXPECT_EQ(record["operation"], nullptr);
  EXPECT_EQ(record["stage"], "chunker");
  // The traceback is left out of the delivered record only. The error keeps its own, as the next
  // check shows.
  EXPECT_FALSE(record["debug_info"].contains("traceback"));
  EXPECT_TRUE(err.debug_info().contains("traceback"));
  EXPECT_EQ(record.dump().find("Setiap"), std::string::npos);
  // Changing the delivered record must not reach the error, so the sink has to receive a copy of
  // the context.
  record["context"]["stage"] = "changed";
  EXPECT_EQ(err.context()["stage"], "chunker");

  // Another object with the same reference id is not delivered again.
  ChunkerGroupingFailedError twin(std::nullopt, {.reference_id = err.reference_id()});
  // The twin is still marked as recorded, because its id was already remembered, though nothing
  // new reaches the sink.
  EXPECT_TRUE(record_id_regulation_failure(twin).recorded());
  EXPECT_EQ(sink.failures.size(), 1u);
  // force delivers again.
  record_id_regulation_failure(err, {.force = true});
  EXPECT_EQ(sink.failures.size(), 2u);
  // A flag set beforehand suppresses delivery and the id is not remembered.
  ChunkerEmptyInputError preset;
  preset.with_recorded(true);
  record_id_regulation_failure(preset);
  preset.with_recorded(false);
  record_id_regulation_failure(preset);
  // The count rises from two to three: the call with the flag preset delivered nothing, and the
  // call after clearing it did. Had the first call remembered the id, the second would have been
  // suppressed too.
  EXPECT_EQ(sink.failures.size(), 3u);
}

TEST(FailureRecording, BrokenSinkIsLoggedAndAbsorbed) {
  LogCapture log;
  // The sink throws on purpose. Recording usually happens while another failure is being handled,
  // so a sink error must be logged and not escape to the caller.
  register_failure_sink([](const Json&) { throw RuntimeError("sink down"); });
  ChunkerEmptyInputError err;
  EXPECT_NO_THROW(record_id_regulation_failure(err));
  // The registration is not tied to this test's scope. Leaving the throwing sink in place would
  // make the next test log a sink error instead of the warning it expects.
  register_failure_sink({});
  EXPECT_TRUE(err.recorded());
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].level, vorn_core::kError);
  EXPECT_TRUE(log.records()[0].has_exc);
  EXPECT_EQ(log.records()[0].message,
            "Failure sink error while recording code=VORN-KRV-CHUNKER-EMPTY-INPUT "
            "reference_id=" +
                err.reference_id());
  // With the flag cleared, only the remembered id can stop a second delivery. Since no sink or
  // logger is left, processing the error again would add a warning and make the log count two.
  err.with_recorded(false);
  record_id_regulation_failure(err);  // id remembered: nothing delivered
  EXPECT_EQ(log.records().size(), 1u);
}

TEST(FailureRecording, WithoutSinkOrLoggerOneWarning) {
  LogCapture log;
  ChunkerEmptyInputError err(std::nullopt, {.context = {{"reason", "empty"}}});
  record_id_regulation_failure(err, {.detail = "secret detail"});
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].logger, "vorn_tessary.utils.id_regulation.errors");
  EXPECT_EQ(log.records()[0].level, vorn_core::kWarning);
  // Neither the detail nor the context appears in this line; the code and reference id are what
  // remains for tracing the failure.
  EXPECT_EQ(log.records()[0].message,
            "ID Regulation failure with no logger (code=VORN-KRV-CHUNKER-EMPTY-INPUT "
            "reference_id=" +
                err.reference_id() + ")");
}

TEST(FailureRecording, LogLineCarriesSafeDetailAndIdentifiersInFixedOrder) {
  LogCapture log;
  const vorn_core::Logger logger("test.regulation");
  // The identifiers are given as fileId then sourceDigest, but the line must print sourceDigest
  // first. The null chunkId is skipped, and stage goes into the structured extra fields and not
  // into the tail of the message.
  ChunkerEmptyInputError err(
      "M", {.context = {{"fileId", "F"}, {"sourceDigest", "S"}, {"chunkId", nullptr}, {"stage", "chunker"}}});
  record_id_regulation_failure(err, {.logger = &logger, .level = vorn_core::kInfo, .detail = "D"});
  ASSERT_EQ(log.records().size(), 1u);
  const LoggedRecord line = log.records()[0];
  EXPECT_EQ(line.level, vorn_core::kInfo);
  EXPECT_EQ(line.message, "M: D (code=VORN-KRV-CHUNKER-EMPTY-INPUT reference_id=" + err.reference_id() +
                              ") sourceDigest=S fileId=F");
  EXPECT_FALSE(line.has_exc);
  EXPECT_EQ(keys_of(line.extra),
            (std::vector<std::string>{"reference_id", "error_code", "service", "stage", "operation",
                                      "exceptionType", "timestamp", "context", "debug_info"}));
  EXPECT_EQ(line.extra["exceptionType"], nullptr);

  // A validation error as exc_info replaces the detail; its text never shows.
  log.clear();
  ChunkerEmptyInputError other("M", {.context = {{"fileId", ""}}});
  CaughtError invalid = validation_failure(Json::parse(R"([{"type":"missing","loc":["text"]}])"));
  // A stack makes the logger write a second record, at debug level, that holds the traceback. The
  // first record stays a single summary line.
  invalid.stack = {"  frame\n"};
  log_id_regulation_error(logger, other, vorn_core::kWarning, "D", ExcInfo::of(invalid));
  ASSERT_EQ(log.records().size(), 2u);
  EXPECT_EQ(log.records()[0].message, "M: missing:text (code=VORN-KRV-CHUNKER-EMPTY-INPUT reference_id=" +
                                          other.reference_id() + ") fileId=");
  EXPECT_EQ(log.records()[0].extra["exceptionType"], "ValidationError");
  EXPECT_EQ(log.records()[1].level, vorn_core::kDebug);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  // The rest of the message, the traceback itself, is not compared.
  EXPECT_EQ(log.records()[1].message.rfind("Traceback for reference_id=" + other.reference_id() + ":\n", 0),
            0u);
  for (const LoggedRecord& r : log.records()) EXPECT_EQ(r.message.find("Setiap"), std::string::npos);

  // exc_info "true" outside a handler: one line, no detail part.
  log.clear();
  log_id_regulation_error(logger, other, vorn_core::kWarning, std::nullopt, ExcInfo::current());
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].extra["exceptionType"], nullptr);
  EXPECT_EQ(log.records()[0].message.rfind("M (code=", 0), 0u);
}

TEST(FailureRecording, BuildLogKwargsRenamesCode) {
  // "code" is renamed to "error_code" when that name is free. If both are present, as in the next
  // case, each keeps its own value and nothing is renamed.
  EXPECT_EQ(build_log_kwargs("r", {{"code", "X"}, {"n", 1}}),
            (Json{{"extra", {{"reference_id", "r"}, {"n", 1}, {"error_code", "X"}}}}));
  EXPECT_EQ(build_log_kwargs("r", {{"code", "X"}, {"error_code", "Y"}}),
            (Json{{"extra", {{"reference_id", "r"}, {"code", "X"}, {"error_code", "Y"}}}}));
}

TEST(FailureRecording, RecordedIdsAreBoundedOldestFirst) {
  FailureCapture sink;
  ChunkerEmptyInputError first;
  record_id_regulation_failure(first);
  std::string last_id;
  // The first id plus this many new ones is one more than the limit, so the first is pushed out.
  // Ids left by earlier tests are older still and leave before it, so they do not affect the
  // result.
  for (size_t i = 0; i < kMaxRecordedReferenceIds; ++i) {
    ChunkerEmptyInputError filler;
    record_id_regulation_failure(filler);
    last_id = filler.reference_id();
  }
  sink.failures.clear();
  // New objects carry the old ids because the originals already have their recorded flag set,
  // which would suppress delivery by itself. This one is delivered since its id was forgotten; the
  // one with the last id is not.
  ChunkerEmptyInputError evicted(std::nullopt, {.reference_id = first.reference_id()});
  record_id_regulation_failure(evicted);
  ChunkerEmptyInputError kept(std::nullopt, {.reference_id = last_id});
  record_id_regulation_failure(kept);
  ASSERT_EQ(sink.failures.size(), 1u);
  EXPECT_EQ(sink.failures[0]["reference_id"], first.reference_id());
}

TEST(RouteReasons, MapBothWays) {
  ASSERT_EQ(route_reason_to_error_code().size(), 15u);
  // Going both ways for each pair shows that the mapping is one to one: two reasons sharing a code
  // could not both come back. The reverse lookup accepts the enum member or its public string.
  for (const auto& [reason, code] : route_reason_to_error_code()) {
    EXPECT_EQ(map_route_reason_to_error_code(reason), code);
    EXPECT_EQ(map_error_code_to_route_reason(code), reason);
    EXPECT_EQ(map_error_code_to_route_reason(to_string(code)), reason);
  }
  EXPECT_EQ(map_route_reasons_to_error_codes({}), std::vector<std::string>{});
  // The list version keeps duplicates and gives one code per reason. A single unknown reason, as
  // below, fails the whole call.
  EXPECT_EQ(map_route_reasons_to_error_codes({"is_amendment", "is_amendment"}),
            (std::vector<std::string>{"VORN-KRV-ROUTE-IS-AMENDMENT", "VORN-KRV-ROUTE-IS-AMENDMENT"}));
  EXPECT_THROW(map_route_reason_to_error_code("IS_AMENDMENT"), KeyError);
  EXPECT_THROW(map_route_reasons_to_error_codes({"is_amendment", "nope"}), KeyError);
  // A valid code without a route reason gives KeyError, while text that is not a code at all fails
  // earlier, in parsing, with ValueError.
  EXPECT_THROW(map_error_code_to_route_reason(C::CHUNKER_EMPTY_INPUT), KeyError);
  EXPECT_THROW(map_error_code_to_route_reason(std::string_view("VORN-KRV-")), ValueError);
}

// Sets the names and message but no category flag. A type name such as "KeyError" therefore does
// not count as a key error until the test sets the flag itself.
CaughtError facts(std::string type, std::string message = "", std::string module = "") {
  CaughtError e;
  e.type_name = std::move(type);
  e.message = std::move(message);
  e.module = std::move(module);
  return e;
}

TEST(Classifiers, RouteLoadExceptions) {
  // Takes the error by value and sets the one flag chosen by the member pointer, so a table row
  // can be written as a single expression.
  auto with = [](CaughtError e, bool CaughtError::*flag) {
    e.*flag = true;
    return e;
  };
  struct Case {
    CaughtError exc;
    C code;
    bool retry;
  };
  // Carries two flags that point to different answers. The operating system flag must win, giving
  // a load failure that may be retried.
  CaughtError both = with(facts("X"), &CaughtError::is_os_error);
  both.is_value_error = true;
  // Timeouts, connection and file errors, and types that are not recognised count as load failures
  // worth retrying. Errors showing that the input itself is malformed are not retried, since the
  // same file would fail again. KeyError falls in the second group, but IndexError in the first.
  const Case cases[] = {
      {with(facts("TimeoutError"), &CaughtError::is_timeout_error), C::CHUNKER_ROUTE_LOAD_FAILED, true},
      {with(facts("ConnectionRefusedError"), &CaughtError::is_connection_error), C::CHUNKER_ROUTE_LOAD_FAILED,
       true},
      {caught_error(std::make_exception_ptr(FileNotFoundError("x"))), C::CHUNKER_ROUTE_LOAD_FAILED, true},
      {caught_error(std::make_exception_ptr(std::runtime_error("x"))), C::CHUNKER_ROUTE_LOAD_FAILED, true},
      {caught_error(std::make_exception_ptr(JSONDecodeError("x"))), C::CHUNKER_ROUTE_INPUT_INVALID, false},
      {caught_error(std::make_exception_ptr(KeyError("text"))), C::CHUNKER_ROUTE_INPUT_INVALID, false},
      {caught_error(std::make_exception_ptr(TypeError("x"))), C::CHUNKER_ROUTE_INPUT_INVALID, false},
      {caught_error(std::make_exception_ptr(MetadataShapeInvalidError())), C::CHUNKER_ROUTE_INPUT_INVALID,
       false},
      {caught_error(std::make_exception_ptr(IndexError("x"))), C::CHUNKER_ROUTE_LOAD_FAILED, true},
      {both, C::CHUNKER_ROUTE_LOAD_FAILED, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exc.type_name);
    EXPECT_EQ(classify_route_load_exception(c.exc), std::make_pair(c.code, c.retry));
  }
}

TEST(Classifiers, ComplianceLanguageModelFailures) {
  // The provider type has to outrank the message, whose wording would otherwise point to the
  // prompt template.
  CaughtError typed = facts("ProviderAuthError", "missing placeholder");
  typed.provider_error_type = "ProviderAuthError";
  // The missing key happens to be called "timeout". The key error flag must be checked before the
  // text, or this would be taken for a timeout.
  CaughtError key = facts("KeyError", "'timeout'");
  key.is_key_error = true;
  struct Case {
    CaughtError exc;
    C want;
  };
  // The rows pin the order of the checks as much as the words. "Rate limit exceeded" wins over a
  // type named ReadTimeout, and 403 wins over "quota exceeded". "Placeholder" counts in the
  // message but not in the type name. Matching ignores case. Digits inside longer numbers are
  // skipped: 4013 and 14015 contain 401 yet do not match, while the search goes on past 1429 to
  // the separate 429.
  const Case cases[] = {
      {typed, C::COMPLIANCE_LLM_AUTH_FAILED},
      {facts("ProviderRateLimitError"), C::COMPLIANCE_LLM_RATE_LIMITED},
      {key, C::COMPLIANCE_PROMPT_TEMPLATE_INVALID},
      {facts("RuntimeError", "Missing Placeholders"), C::COMPLIANCE_PROMPT_TEMPLATE_INVALID},
      {facts("PlaceholderError", ""), C::COMPLIANCE_LLM_FAILED},
      {facts("ReadTimeout", "Rate limit exceeded"), C::COMPLIANCE_LLM_RATE_LIMITED},
      {facts("RuntimeError", "HTTP 403: quota exceeded"), C::COMPLIANCE_LLM_AUTH_FAILED},
      {facts("RuntimeError", "throttling"), C::COMPLIANCE_LLM_RATE_LIMITED},
      {facts("RuntimeError", "context_length_exceeded"), C::COMPLIANCE_LLM_INPUT_TOO_LARGE},
      {facts("InvalidRequestError", ""), C::COMPLIANCE_LLM_FAILED},
      {facts("RuntimeError", "Request timed out."), C::COMPLIANCE_LLM_TIMEOUT},
      {facts("RuntimeError", "Deadline exceeded"), C::COMPLIANCE_LLM_TIMEOUT},
      {facts("RuntimeError", "Payload too large"), C::COMPLIANCE_LLM_INPUT_TOO_LARGE},
      {facts("RuntimeError", ""), C::COMPLIANCE_LLM_FAILED},
      // Status numbers count only as whole numbers.
      {facts("RuntimeError", "status 401"), C::COMPLIANCE_LLM_AUTH_FAILED},
      {facts("RuntimeError", "prompt used 4013 tokens"), C::COMPLIANCE_LLM_FAILED},
      {facts("RuntimeError", "request 14015 failed"), C::COMPLIANCE_LLM_FAILED},
      {facts("RuntimeError", "code 1429, then 429"), C::COMPLIANCE_LLM_RATE_LIMITED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exc.type_name + ": " + c.exc.message);
    EXPECT_EQ(classify_compliance_llm_exception(c.exc), c.want);
  }
}

TEST(Classifiers, IndexerFailures) {
  CaughtError mismatch = caught_error(std::make_exception_ptr(IndexFileIdMismatchError()));
  CaughtError unsupported = caught_error(std::make_exception_ptr(IndexUnsupportedBackendError("whatever")));
  CaughtError override = caught_error(std::make_exception_ptr(IndexChunkNotFoundError("custom")));
  // The same text is tried as a TypeError and as a ValueError. Only the TypeError becomes an
  // unsupported backend; the ValueError is a validation failure. The capitals show that the match
  // ignores case.
  CaughtError type_upper = facts("TypeError", "Reader ONLY SUPPORTS Neo4j");
  type_upper.is_type_error = true;
  CaughtError value_upper = facts("ValueError", "Reader ONLY SUPPORTS Neo4j");
  value_upper.is_value_error = true;
  CaughtError plain_type = facts("TypeError", "bad");
  plain_type.is_type_error = true;
  // Together with the next error this fixes where the value error check sits: the name
  // ServiceUnavailable is recognised before it, so the read failure stays, but DatabaseError comes
  // after it and turns into a validation failure.
  CaughtError unavailable_value = facts("ServiceUnavailable");
  unavailable_value.is_value_error = true;
  CaughtError db_value = facts("DatabaseError", "", "neo4j.exceptions");
  db_value.is_value_error = true;
  struct Case {
    CaughtError exc;
    std::string operation;
    C want;
    std::string message;
  };
  // Errors already in this family keep their code and custom message. For foreign ones the module
  // matters: Unauthorized means failed authentication only when it comes from neo4j, in whatever
  // case that is written, and otherwise becomes the failure code of the operation. A name with
  // both Auth and Constraint counts as authentication.
  const Case cases[] = {
      {mismatch, "write", C::INDEX_FILE_ID_MISMATCH, ""},
      {unsupported, "write", C::INDEX_UNSUPPORTED_BACKEND, "whatever"},
      {override, "read", C::INDEX_CHUNK_NOT_FOUND, "custom"},
      {type_upper, "write", C::INDEX_UNSUPPORTED_BACKEND, ""},
      {value_upper, "write", C::INDEX_VALIDATION_FAILED, ""},
      {plain_type, "write", C::INDEX_WRITE_FAILED, ""},
      {facts("ClientError", "", "botocore.exceptions"), "write", C::INDEX_BACKEND_REJECTED, ""},
      {facts("ClientErrorX", "", "other"), "delete", C::INDEX_DELETE_FAILED, ""},
      {unavailable_value, "read", C::INDEX_READ_FAILED, ""},
      {facts("Unauthorized", "", "NEO4J.errors"), "write", C::INDEX_BACKEND_AUTH_FAILED, ""},
      {facts("Unauthorized", "", "other"), "write", C::INDEX_WRITE_FAILED, ""},
      {facts("AuthConstraintViolation", "", "neo4j"), "write", C::INDEX_BACKEND_AUTH_FAILED, ""},
      {facts("DatabaseError", "", "neo4j.exceptions"), "delete", C::INDEX_DELETE_FAILED, ""},
      {db_value, "delete", C::INDEX_VALIDATION_FAILED, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exc.type_name + " " + c.operation);
    auto [code, message] = classify_indexer_exception(c.exc, c.operation);
    EXPECT_EQ(code, c.want);
    // Rows without a message of their own expect the catalogue default, so the text of a foreign
    // exception is not passed on.
    EXPECT_EQ(message, c.message.empty() ? catalog_entry(c.want).default_message : c.message);
  }
  // The operation defaults to write. One without a failure code, such as "patch", raises KeyError.
  EXPECT_EQ(classify_indexer_exception(facts("X")).first, C::INDEX_WRITE_FAILED);
  EXPECT_THROW(classify_indexer_exception(facts("X"), "patch"), KeyError);
}

TEST(IndexErrors, PartialWriteCarriesItsProgress) {
  CaughtError transient = facts("TransientError", kDocumentText);
  // The two numbers after the options are the committed batches and the written rows; the context
  // stores them as batchesCommitted 2 and nodesWritten 500.
  IndexPartialWriteError full(std::nullopt, {.exc = transient}, 2, 500);
  EXPECT_EQ(full.context(), (Json{{"batchesCommitted", 2},
                                  {"nodesWritten", 500},
                                  {"stage", "indexer"},
                                  {"operation", "batched_upsert"},
                                  {"phase", "upsert_after_delete"},
                                  {"exceptionType", "TransientError"}}));
  EXPECT_EQ(full.batches_committed(), 2);
  EXPECT_EQ(full.rows_written(), 500);

  // Without progress numbers the context leaves those keys out, though the accessor still reads 0.
  // An explicit 0, checked further down, is stored, so unknown and none can be told apart in the
  // payload.
  IndexPartialWriteError bare;
  EXPECT_EQ(keys_of(bare.context()), (std::vector<std::string>{"stage", "operation", "phase"}));
  EXPECT_EQ(bare.batches_committed(), 0);

  // Values in the caller's context win over the arguments and the fixed defaults: 9 replaces the 3
  // passed as an argument, and the accessor reads the 9 back from the context.
  IndexPartialWriteError callers(std::nullopt, {.context = {{"batchesCommitted", 9}, {"phase", "mine"}}}, 3);
  EXPECT_EQ(callers.context()["batchesCommitted"], 9);
  EXPECT_EQ(callers.context()["phase"], "mine");
  EXPECT_EQ(callers.batches_committed(), 9);
  EXPECT_EQ(IndexPartialWriteError(std::nullopt, {}, 0).context()["batchesCommitted"], 0);

  Json result = {{"success", false}, {"count", 3}, {"error", "old"}};
  // Works in place and returns the same object. The old "error" text is replaced by the public
  // payload, "error_message" is added, and unrelated keys such as "count" stay.
  Json& same = attach_error_fields(result, full);
  EXPECT_EQ(&same, &result);
  EXPECT_EQ(result["count"], 3);
  EXPECT_EQ(result["error_message"], full.message());
  EXPECT_EQ(result["error"], full.to_public_dict());
}

}  // namespace
}  // namespace vorn_tessary::id_regulation
