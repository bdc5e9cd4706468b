// The regulation error family: safe diagnostics, the base error with its
// public and debug payloads, once-only failure recording, catalogue lookup and
// the classifiers that turn outside failures into catalogue codes.
//   ChunkerEmptyInputError err(std::nullopt, {.context = {{"stage", "chunker"}}});
//   record_id_regulation_failure(err, {.logger = &log});
//   result["errors"].push_back(err.to_public_dict());
// No document text and no raw message of a caught error reaches a public
// payload, a failure record or a log line: contexts are allowlisted and cut,
// caught errors are summarised by their type name or validation tags.
// Process-wide state (the sink and the recorded ids) is guarded for threads.
#pragma once
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn_core/exceptions.h"
#include "vorn_core/logging.h"
#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/utils/id_regulation/error_codes.h"

namespace vorn_tessary::id_regulation {

// ---------------------------------------------------------------------------
// Caught errors as the diagnostics and classifiers see them.

// The facts about one caught error that the safe diagnostics and the
// classifiers read. `caught_error` fills it for a C++ error; the Python
// boundary fills it for a Python exception.
struct CaughtError {
  std::string type_name;  // short class name, "ValueError"
  std::string module;     // the module or namespace that defines the type
  std::string message;    // its text form; read only by the classifiers
  bool is_interrupt = false;
  bool is_os_error = false;
  bool is_timeout_error = false;
  bool is_connection_error = false;
  bool is_value_error = false;
  bool is_type_error = false;
  bool is_key_error = false;
  bool is_json_decode_error = false;
  // A regulation error: its code text (and `message` is its message).
  std::optional<std::string> regulation_code;
  // The debug map the error carries itself, or null.
  Json debug_info;
  // A schema-validation failure: its entries (maps with "loc" and "type"),
  // listed without input values. `validation_listing_failed` marks an error
  // whose listing operation refused the call.
  std::optional<Json> validation_errors;
  bool validation_listing_failed = false;
  // Captured call stack as formatted frames, most recent call last; empty
  // when the error was never raised with a stack.
  std::vector<std::string> stack;
  // The class to re-create around a safe message ("" means `type_name`; the
  // boundary names "RuntimeError" for a class that takes no single message).
  std::string substitute_type_name;
  // Name of the language-model SDK's provider error type it is an instance
  // of ("ProviderAuthError", ...), when that SDK is present.
  std::optional<std::string> provider_error_type;
};

// Facts of a C++ error (regulation errors, coded errors, Python built-in
// stand-ins, other std::exception as RuntimeError). Null gives empty facts.
CaughtError caught_error(std::exception_ptr error);

// ---------------------------------------------------------------------------
// Safe diagnostics.

// Context keys that survive sanitising, and the cut of their text values.
const std::vector<std::string_view>& allowed_context_keys();
inline constexpr size_t kMaxContextStringLength = 128;

// First 12 lower-case hexadecimal characters of the SHA-256 of `source`.
std::string digest_source(std::string_view source);

// A new context holding only allowlisted keys, in input order; every text at
// any depth (inside lists and nested maps too) cut to 128 code points. Null
// or a non-map gives an empty map.
Json sanitize_context(const Json& context);

// The detail that may go into a log line: `detail` unchanged without an
// error; with one, its validation tags and locations ("A:x;B:y.0.z") or else
// its type name.
std::optional<std::string> safe_detail_for_log(const std::optional<std::string>& detail,
                                               const CaughtError* exc = nullptr);

// The stack of `exc` with its message replaced by the safe summary: frames
// (when captured) then "Type: safe message".
std::string format_safe_traceback(const CaughtError& exc);

// What `exc_info` designates in a logging call: nothing, the error being
// handled (read at construction), or a given error.
struct ExcInfo {
  enum class Kind { kNone, kCurrent, kError };
  Kind kind = Kind::kNone;
  std::optional<CaughtError> error;  // kCurrent: none outside a handler

  static ExcInfo none() { return {}; }
  // The error being handled at this moment (inside a catch block).
  static ExcInfo current();
  static ExcInfo of(CaughtError error) { return {Kind::kError, std::move(error)}; }
  bool truthy() const { return kind != Kind::kNone; }
};

// Safe traceback of the designated error, or "".
std::string format_exception_traceback(const ExcInfo& exc_info);

// class_name, error_type (the innermost regulation failure's type when the
// error carries a debug map naming one), original_message (safe) and, for an
// error with a captured stack, traceback. None for no error.
std::optional<Json> build_debug_info(const CaughtError* exc, bool include_traceback = true);

// ---------------------------------------------------------------------------
// Catalogue entries.

enum class ErrorRoot { BASE, VALIDATION, BACKEND };
enum class RecoveryShape { NO_RETRY, ESCALATE, RETRY_10, RETRY_15, RETRY_30 };

inline constexpr std::string_view ESCALATE_WHEN_AFTER_MAX_ATTEMPTS = "still failing after max_attempts";

// One row of the catalogue.
struct CatalogEntry {
  const char* class_name;
  IDRegulationErrorCode code;
  ErrorRoot root;
  IDRegulationErrorKind kind;
  RecoveryShape recovery_shape;
  const char* default_message;
  const char* trigger;

  // A fresh copy of the class recovery record.
  Json recovery() const;
  // "ID Regulation error ``VORN-KRV-...``."
  std::string description() const;
  bool is_validation() const { return root != ErrorRoot::BASE; }
  bool is_unsupported_backend() const { return root == ErrorRoot::BACKEND; }
};

// The 63 entries in code order.
const std::vector<CatalogEntry>& id_regulation_error_types();
const CatalogEntry& catalog_entry(IDRegulationErrorCode code);
// The entry for a full code text; throws KeyError for any other text (a
// member name is not a code text).
const CatalogEntry& resolve_error_type(std::string_view code);
const CatalogEntry& resolve_error_type(IDRegulationErrorCode code);

// ---------------------------------------------------------------------------
// The base error.

struct ErrorOptions {
  std::optional<Json> debug_info = std::nullopt;           // used as given; `exc` is then ignored
  std::optional<std::string> reference_id = std::nullopt;  // empty counts as absent
  Json context = nullptr;                                  // null: none
  std::optional<Json> recovery = std::nullopt;             // replaces the class recovery
  std::optional<bool> retryable = std::nullopt;            // overrides recovery["retryable"]
  std::optional<CaughtError> exc = std::nullopt;           // feeds the debug record only
  // Only for an occurrence rebuilt at the Python boundary.
  std::optional<std::string> timestamp = std::nullopt;
};

// Root of the family. Constructed only through a catalogue class.
class IDRegulationBaseError : public vorn_core::BaseError {
 public:
  const char* name() const noexcept override { return entry_->class_name; }
  const char* code() const noexcept override;
  const char* default_message() const noexcept override { return entry_->default_message; }
  vorn_core::DebugInfo debug_info() const override { return debug_info_; }
  // Python hosts see the catalogue classes in error_types, with these fields.
  const char* py_module() const noexcept override { return "vorn_tessary.utils.id_regulation.error_types"; }
  Json py_attributes() const override;

  const CatalogEntry& entry() const { return *entry_; }
  IDRegulationErrorCode code_member() const { return entry_->code; }
  IDRegulationErrorKind kind() const { return entry_->kind; }
  const std::string& reference_id() const { return reference_id_; }
  const Json& context() const { return context_; }
  const std::string& timestamp() const { return timestamp_; }
  const Json& recovery() const { return recovery_; }
  bool retryable() const { return retryable_; }
  bool recorded() const { return recorded_; }

  // Sets the recorded flag and returns this same error.
  IDRegulationBaseError& with_recorded(bool recorded = true) {
    recorded_ = recorded;
    if (recorded && on_recorded_) on_recorded_();
    return *this;
  }
  // Called each time this error (or a copy of it) is marked recorded: the
  // stand-in for a caller's own error object marks that object too.
  void set_on_recorded(std::function<void()> hook) { on_recorded_ = std::move(hook); }

  // code, kind, message, referenceId, retryable, timestamp, recovery, context.
  Json to_public_dict() const;
  Json to_dict() const { return to_public_dict(); }
  // The public payload with debugInfo appended.
  Json to_debug_dict() const;

  // Throws this error as its catalogue class.
  [[noreturn]] virtual void raise() const = 0;
  virtual std::unique_ptr<IDRegulationBaseError> clone() const = 0;

 protected:
  IDRegulationBaseError(const CatalogEntry& entry, std::optional<std::string> message, ErrorOptions options);

 private:
  const CatalogEntry* entry_;
  std::string reference_id_;
  Json context_;
  std::string timestamp_;
  bool recorded_ = false;
  std::function<void()> on_recorded_;
  Json recovery_;
  bool retryable_ = false;
};

// Validation and configuration failures; a ValueError at the Python boundary.
class IDRegulationValidationError : public IDRegulationBaseError {
 protected:
  using IDRegulationBaseError::IDRegulationBaseError;
};

// Unsupported graph backend; also a TypeError at the Python boundary.
class IDRegulationUnsupportedBackendError : public IDRegulationValidationError {
 protected:
  using IDRegulationValidationError::IDRegulationValidationError;
};

using IDRegulationError = IDRegulationBaseError;
using IDRegulationDomainError = IDRegulationBaseError;

// A new random version 4 UUID in canonical lower-case form.
std::string new_reference_id();

// Builds the catalogue class of `code` (defined in error_types).
std::unique_ptr<IDRegulationBaseError> make_id_regulation_error(
    IDRegulationErrorCode code, std::optional<std::string> message = std::nullopt, ErrorOptions options = {});

// ---------------------------------------------------------------------------
// Failure recording.

// Receives one failure record per recorded occurrence, on the recording thread.
using FailureSink = std::function<void(const Json& record)>;

// Replaces the registered sink; an empty function clears it.
void register_failure_sink(FailureSink sink);

// How many recorded reference ids are remembered, the oldest evicted first.
inline constexpr size_t kMaxRecordedReferenceIds = 100000;

struct RecordOptions {
  const vorn_core::Logger* logger = nullptr;
  int level = vorn_core::kWarning;
  std::optional<std::string> detail = std::nullopt;
  ExcInfo exc_info = {};
  bool force = false;
};

// Records `error` once per occurrence (by flag and by reference id), to the
// sink, else the logger, else one fallback warning; a failing sink or logger
// is logged and absorbed (an interrupt passes). Returns `error`, recorded.
IDRegulationBaseError& record_id_regulation_failure(IDRegulationBaseError& error,
                                                    const RecordOptions& options = {});

// One structured log line "%s%s (code=%s reference_id=%s)%s" at `level`, and
// a DEBUG line with the safe traceback when `exc_info` designates an error
// with one. Failures of the logger reach the caller.
void log_id_regulation_error(const vorn_core::Logger& logger, const IDRegulationBaseError& error,
                             int level = vorn_core::kWarning,
                             const std::optional<std::string>& detail = std::nullopt,
                             const ExcInfo& exc_info = {});

// {"extra": {"reference_id": ..., fields...}} with "code" renamed
// "error_code" when only "code" is given.
Json build_log_kwargs(std::string_view reference_id, const Json& fields = nullptr);

// ---------------------------------------------------------------------------
// Route reasons and the route-load classifier.

inline constexpr std::string_view CHUNKER_ROUTE_REASON_LOAD_FAILED = "chunker_route_load_failed";
inline constexpr std::string_view CHUNKER_ROUTE_REASON_INPUT_INVALID = "chunker_route_input_invalid";
inline constexpr std::string_view CHUNKER_ROUTE_REASON_NOT_REGULATION = "chunker_route_not_regulation";

// The fifteen (reason, code) pairs in table order.
const std::vector<std::pair<std::string_view, IDRegulationErrorCode>>& route_reason_to_error_code();

// Throws KeyError for a reason not in the table (case-sensitive).
IDRegulationErrorCode map_route_reason_to_error_code(std::string_view reason);
// Code texts of the reasons, in order; the first unknown reason throws.
std::vector<std::string> map_route_reasons_to_error_codes(const std::vector<std::string>& reasons);
// Throws KeyError for a code without a reason.
std::string map_error_code_to_route_reason(IDRegulationErrorCode code);
// As above for a code text; ValueError when it is no code text.
std::string map_error_code_to_route_reason(std::string_view code);

// (CHUNKER_ROUTE_LOAD_FAILED, true) for operating-system, time-out and
// connection errors and anything unknown; (CHUNKER_ROUTE_INPUT_INVALID,
// false) for value, type, missing-key and JSON decode errors.
std::pair<IDRegulationErrorCode, bool> classify_route_load_exception(const CaughtError& exc);

// ---------------------------------------------------------------------------
// Language-model failure classification.

struct ComplianceHeuristic {
  std::vector<std::string_view> tokens;
  IDRegulationErrorCode code;
};
// The six ordered token lists of the heuristic stage.
const std::vector<ComplianceHeuristic>& compliance_llm_heuristics();

// Typed stage then heuristic stage; one of eight compliance codes.
IDRegulationErrorCode classify_compliance_llm_exception(const CaughtError& exc);
// The code of the provider error type the exception is an instance of.
std::optional<IDRegulationErrorCode> classify_typed_compliance_llm_exception(const CaughtError& exc);
// Template test, then the token table (status numbers match only as whole
// numbers), then COMPLIANCE_LLM_FAILED.
IDRegulationErrorCode classify_heuristic_compliance_llm_exception(const CaughtError& exc);

// ---------------------------------------------------------------------------
// Index failure classification.

// The fallback code of "write", "delete" or "read"; KeyError for any other.
IDRegulationErrorCode indexer_operation_fallback_code(std::string_view operation);
// (code, public message) for a failed graph-store call; never none.
std::pair<IDRegulationErrorCode, std::string> classify_indexer_exception(
    const CaughtError& exc, std::string_view operation = "write");
// The Neo4j-like stage: none when the error is not Neo4j-like or in no group.
std::optional<std::pair<IDRegulationErrorCode, std::string>> classify_neo4jish_indexer_exception(
    const CaughtError& exc, std::string_view operation);

// Sets result["error_message"] and result["error"] (the public payload);
// returns `result`.
Json& attach_error_fields(Json& result, const IDRegulationBaseError& error);

}  // namespace vorn_tessary::id_regulation
