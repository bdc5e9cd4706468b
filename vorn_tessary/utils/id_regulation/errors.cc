/*
 * Builds, classifies, records and logs regulation errors. caught_error flattens a live exception
 * into a CaughtError record, the classify functions pick a catalogue code from it, and the
 * IDRegulationBaseError constructor combines the catalogue entry with the caller's options.
 * record_id_regulation_failure then hands the error to the registered sink, or else to a logger,
 * and remembers its reference id so that it is not normally reported twice. Classification reads
 * the original exception message, while debug info and tracebacks get the reduced text of
 * safe_detail_for_log. The sink and the remembered ids are process-wide and each has its own
 * mutex.
 */
#include "vorn_tessary/utils/id_regulation/errors.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <deque>
#include <mutex>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include "vorn_tessary/base/fork_guard.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/sha256.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/utils/id_regulation/utils.h"

namespace vorn_tessary::id_regulation {
namespace {

constexpr std::string_view kServiceName = "vorn-tessary";
constexpr std::string_view kErrorTypesModule = "vorn_tessary.utils.id_regulation.error_types";

// Used for problems of the recording itself: a failure with neither sink nor logger, or a sink or
// logger that threw.
const vorn_core::Logger& module_logger() {
  static const vorn_core::Logger logger =
      vorn_core::LoggerManager().get_logger("vorn_tessary.utils.id_regulation.errors");
  return logger;
}

// The first `limit` code points of `s`.
std::string cut_text(const std::string& s, size_t limit) {
  size_t i = 0, count = 0;
  // Stepping by whole code points keeps a multi-byte character from being split. With a limit of
  // 2, "añb" is cut after 3 bytes, since ñ takes two.
  while (i < s.size() && count < limit) {
    next_code_point(s, i);
    ++count;
  }
  return s.substr(0, i);
}

// Recurses through arrays and objects and shortens strings at each depth. Object keys are copied
// as they are, and numbers, booleans and null pass through unchanged.
Json sanitize_value(const Json& v) {
  if (v.is_string()) return cut_text(v.get_ref<const std::string&>(), kMaxContextStringLength);
  if (v.is_array()) {
    Json out = Json::array();
    for (const Json& item : v) out.push_back(sanitize_value(item));
    return out;
  }
  if (v.is_object()) {
    Json out = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = sanitize_value(it.value());
    return out;
  }
  return v;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// `token` occurs in `text`; a token of digits only counts where it stands as
// a whole number, not inside a longer one ("4013 tokens" holds no 401).
bool token_hits(std::string_view text, std::string_view token) {
  const bool numeric = std::all_of(token.begin(), token.end(), is_ascii_digit);
  // The search goes on one character after a rejected hit, so a later whole number still counts:
  // in "4013, then 401" the first 401 is refused for the 3 behind it and the second is accepted.
  for (size_t pos = text.find(token); pos != std::string_view::npos; pos = text.find(token, pos + 1)) {
    if (!numeric) return true;
    const size_t end = pos + token.size();
    const bool digit_before = pos > 0 && is_ascii_digit(text[pos - 1]);
    const bool digit_after = end < text.size() && is_ascii_digit(text[end]);
    if (!digit_before && !digit_after) return true;
  }
  return false;
}

// Formats the current UTC time in ISO 8601 form with an explicit +00:00 offset.
std::string utc_timestamp_now() {
  const auto now = std::chrono::system_clock::now();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  const long fraction = static_cast<long>(micros % 1000000);
  const std::tm tm = utc_time(seconds);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // As in Python's isoformat, the fraction is left out when it is zero; otherwise it is padded to
  // six digits, so 250 microseconds become .000250.
  if (fraction != 0) out += fmt::format(".{:06d}", fraction);
  return out + "+00:00";
}

// Copies the top-level entries except the traceback, so log records and sink records do not carry
// the stack. Anything that is not an object gives an empty object.
Json debug_without_traceback(const Json& debug) {
  Json out = Json::object();
  if (!debug.is_object()) return out;
  for (auto it = debug.begin(); it != debug.end(); ++it) {
    if (it.key() != "traceback") out[it.key()] = it.value();
  }
  return out;
}

// A missing key reads as null, which lets callers put the field into a record without testing for
// it. The context must be an object, as sanitize_context guarantees for errors.
Json context_value(const Json& context, const char* key) {
  auto it = context.find(key);
  return it == context.end() ? Json(nullptr) : *it;
}

// Process-wide recording state.
struct RecordingState {
  std::mutex sink_mutex;
  // Shared ownership lets a sink that is still running outlive its replacement. Null means that no
  // sink is registered.
  std::shared_ptr<const FailureSink> sink;

  // Guards both ids and order, which must hold the same set of reference ids.
  std::mutex ids_mutex;
  std::unordered_set<std::string> ids;
  std::deque<std::string> order;  // oldest first

  bool has_id(const std::string& id) {
    std::lock_guard lock(ids_mutex);
    return ids.count(id) != 0;
  }
  void add_id(const std::string& id) {
    std::lock_guard lock(ids_mutex);
    // A known id is not queued again, so order stays free of duplicates, and repeating an id does
    // not make it younger.
    if (!ids.insert(id).second) return;
    order.push_back(id);
    while (order.size() > kMaxRecordedReferenceIds) {
      // The set entry goes first because front() is a reference into the queue and dies with
      // pop_front. Once an id is evicted, has_id no longer knows it.
      ids.erase(order.front());
      order.pop_front();
    }
  }
  // Returns a copy of the pointer, so the caller runs the sink without holding the mutex. A slow
  // sink does not block registration, and a sink may itself register another one.
  std::shared_ptr<const FailureSink> current_sink() {
    std::lock_guard lock(sink_mutex);
    return sink;
  }
};

RecordingState& recording_state() {
  static RecordingState state;
  // The comma expression inside a static initializer passes both mutexes to hold_across_fork
  // exactly once, on the first call, even when several threads arrive together.
  static const bool guarded =
      (hold_across_fork(state.sink_mutex), hold_across_fork(state.ids_mutex), true);  // fork_guard.h
  (void)guarded;
  return state;
}

// Families of a coded error's Python built-in base.
void add_builtin_families(std::string_view builtin, CaughtError& c) {
  // FileNotFoundError and PermissionError are subclasses of OSError in Python, so they set the
  // same flag.
  if (builtin == "FileNotFoundError" || builtin == "OSError" || builtin == "PermissionError")
    c.is_os_error = true;
  if (builtin == "ValueError") c.is_value_error = true;
  if (builtin == "TypeError") c.is_type_error = true;
  if (builtin == "KeyError") c.is_key_error = true;
}

}  // namespace

// ---------------------------------------------------------------------------

CaughtError caught_error(std::exception_ptr error) {
  CaughtError c;
  // A null pointer gives a default record; rethrowing null below would be undefined behaviour.
  if (!error) return c;
  const ErrorDescription d = describe_error(error);
  c.type_name = d.type_name;
  c.message = d.message;
  c.is_interrupt = is_interrupt(error);
  try {
    // Rethrowing is how the dynamic type is found. The regulation class derives from
    // vorn_core::BaseError, so its handler has to come first or the code would never be captured.
    std::rethrow_exception(error);
  } catch (const IDRegulationBaseError& e) {
    c.module = kErrorTypesModule;
    // With the code stored here, classify_indexer_exception can return a regulation error under
    // its own code and message instead of classifying it again.
    c.regulation_code = e.code();
    c.message = e.message();
    c.debug_info = e.debug_info();
    c.is_value_error = e.entry().is_validation();
    c.is_type_error = e.entry().is_unsupported_backend();
  } catch (const vorn_core::BaseError& e) {
    c.debug_info = e.debug_info();
    for (const ErrorClassInfo& info : error_classes()) {
      // Library errors are matched to their registered class by name, which supplies the module
      // and the Python built-in base that the classifiers test through the family flags.
      if (c.type_name == info.name) {
        c.module = info.module;
        add_builtin_families(info.builtin, c);
      }
    }
  } catch (const PyError& e) {
    c.module = "builtins";
    c.is_value_error = dynamic_cast<const ValueError*>(&e) != nullptr;
    c.is_type_error = dynamic_cast<const TypeError*>(&e) != nullptr;
    c.is_key_error = dynamic_cast<const KeyError*>(&e) != nullptr;
    c.is_os_error = dynamic_cast<const OSError*>(&e) != nullptr;
    c.is_json_decode_error = dynamic_cast<const JSONDecodeError*>(&e) != nullptr;
  } catch (const nlohmann::json::parse_error&) {
    // A parse error of the JSON library counts as a ValueError too, as JSONDecodeError does in
    // Python.
    c.is_value_error = true;
    c.is_json_decode_error = true;
  } catch (...) {
  }
  return c;
}

const std::vector<std::string_view>& allowed_context_keys() {
  // Top-level context keys that survive sanitize_context, matched exactly and with letter case. A
  // new context field has to be added here or it vanishes when the error is built.
  // IndexPartialWriteError depends on batchesCommitted and nodesWritten being present.
  static const std::vector<std::string_view> keys = {"amendmentOperation",
                                                     "article",
                                                     "batchesCommitted",
                                                     "chunkCount",
                                                     "chunkId",
                                                     "edgesWritten",
                                                     "elementCount",
                                                     "eligibleCount",
                                                     "exceptionType",
                                                     "extractor",
                                                     "failureRatio",
                                                     "fallbackCount",
                                                     "field",
                                                     "fileId",
                                                     "groupLevel",
                                                     "indexName",
                                                     "legacyKey",
                                                     "mismatchedChunkIds",
                                                     "mismatchedCount",
                                                     "missingFields",
                                                     "nodesWritten",
                                                     "obligationIndex",
                                                     "occurrences",
                                                     "operation",
                                                     "page",
                                                     "phase",
                                                     "reason",
                                                     "regulationId",
                                                     "schemaId",
                                                     "size",
                                                     "sourceDigest",
                                                     "stage",
                                                     "successCount",
                                                     "targetArticle",
                                                     "titleSource"};
  return keys;
}

// Keeps the first 12 hex digits, 48 bits, of the SHA-256: short enough for a log line, and equal
// sources give equal digests.
std::string digest_source(std::string_view source) { return sha256_hex(source).substr(0, 12); }

// Drops keys that are not on the allow-list without reporting them, then shortens the strings in
// the values that remain. The key check applies to the top level only; keys inside a nested object
// are not compared with the list.
Json sanitize_context(const Json& context) {
  Json out = Json::object();
  if (!context.is_object()) return out;
  const auto& allowed = allowed_context_keys();
  for (auto it = context.begin(); it != context.end(); ++it) {
    if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end()) continue;
    out[it.key()] = sanitize_value(it.value());
  }
  return out;
}

// Reduces an exception to text that leaves out its message. Without `exc` the caller's detail is
// returned unchanged; with `exc` the detail is ignored and the result is either the type name or a
// list of validation failures. An entry with type "missing" and loc ["body", 0] gives
// "missing:body.0", and several entries are joined with semicolons.
std::optional<std::string> safe_detail_for_log(const std::optional<std::string>& detail,
                                               const CaughtError* exc) {
  if (!exc) return detail;
  if (!exc->validation_errors || exc->validation_listing_failed) return exc->type_name;
  const Json& entries = *exc->validation_errors;
  if (!entries.is_array()) return exc->type_name;
  std::string out;
  for (const Json& entry : entries) {
    // One malformed entry discards the whole listing in favour of the type name, so a partial list
    // is never returned.
    if (!entry.is_object()) return exc->type_name;
    std::string loc;
    auto loc_it = entry.find("loc");
    if (loc_it != entry.end() && !loc_it->is_null()) {
      if (!loc_it->is_array()) return exc->type_name;
      bool first = true;
      for (const Json& part : *loc_it) {
        if (!first) loc += '.';
        loc += py_str(part);
        first = false;
      }
    }
    auto type_it = entry.find("type");
    // Just type and loc are read from an entry; its other fields, such as a message or the
    // rejected input, do not reach the result.
    const std::string tag = type_it == entry.end() ? "error" : py_str(*type_it);
    if (!out.empty()) out += ';';
    out += tag + ":" + loc;
  }
  if (out.empty()) return exc->type_name;
  return out;
}

// Renders the exception with the reduced detail in place of its real message. For an exception
// without validation errors the type name therefore serves as the message as well.
std::string format_safe_traceback(const CaughtError& exc) {
  std::string safe = safe_detail_for_log(std::nullopt, &exc).value_or("");
  if (safe.empty()) safe = exc.type_name;
  // The substitute name changes only the type shown in the last line; the detail still comes from
  // the real type name.
  const std::string& type = exc.substitute_type_name.empty() ? exc.type_name : exc.substitute_type_name;
  std::string out;
  // Without stored frames the header is left out too, and the result is the final line alone.
  if (!exc.stack.empty()) {
    out = "Traceback (most recent call last):\n";
    for (const std::string& frame : exc.stack) out += frame;
  }
  return out + final_traceback_line(type, safe);
}

ExcInfo ExcInfo::current() {
  ExcInfo info;
  // The kind stays kCurrent even when no exception is active, and the logger then reports a null
  // exceptionType.
  info.kind = Kind::kCurrent;
  if (std::exception_ptr e = std::current_exception()) info.error = caught_error(e);
  return info;
}

std::string format_exception_traceback(const ExcInfo& exc_info) {
  if (exc_info.kind == ExcInfo::Kind::kNone || !exc_info.error) return "";
  return format_safe_traceback(*exc_info.error);
}

// Describes the cause of an error as a map, or gives nothing when there is no cause. The
// original_message field holds the reduced text, not the exception's own message.
std::optional<Json> build_debug_info(const CaughtError* exc, bool include_traceback) {
  if (!exc) return std::nullopt;
  std::string safe = safe_detail_for_log(std::nullopt, exc).value_or("");
  if (safe.empty()) safe = exc->type_name;
  Json info = Json::object();
  info["class_name"] = exc->type_name;
  info["error_type"] = exc->type_name;
  info["original_message"] = safe;
  // When the caught error already names a deeper cause, that cause is kept. If a ValueError was
  // wrapped once and the wrapper is wrapped again, error_type still says ValueError while
  // class_name names the wrapper.
  if (exc->debug_info.is_object()) {
    auto it = exc->debug_info.find("error_type");
    if (it != exc->debug_info.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      info["error_type"] = *it;
  }
  if (include_traceback && !exc->stack.empty()) info["traceback"] = format_safe_traceback(*exc);
  return info;
}

// ---------------------------------------------------------------------------

Json CatalogEntry::recovery() const {
  // The retry shapes differ only in the wait: RETRY_10 gives 10 seconds, 3 attempts and an
  // escalation rule, and the others 15 or 30 seconds. NO_RETRY holds just retryable = false, and
  // ESCALATE adds escalate_when = "immediately".
  switch (recovery_shape) {
    case RecoveryShape::NO_RETRY:
      return recovery_info(false);
    case RecoveryShape::ESCALATE:
      return recovery_info(false, std::nullopt, std::nullopt, "immediately");
    case RecoveryShape::RETRY_10:
      return recovery_info(true, 10, 3, ESCALATE_WHEN_AFTER_MAX_ATTEMPTS);
    case RecoveryShape::RETRY_15:
      return recovery_info(true, 15, 3, ESCALATE_WHEN_AFTER_MAX_ATTEMPTS);
    case RecoveryShape::RETRY_30:
      return recovery_info(true, 30, 3, ESCALATE_WHEN_AFTER_MAX_ATTEMPTS);
  }
  // A value outside the enumerators is treated as not retryable.
  return recovery_info(false);
}

std::string CatalogEntry::description() const {
  return fmt::format("ID Regulation error ``{}``.", to_string(code));
}

const CatalogEntry& resolve_error_type(IDRegulationErrorCode code) { return catalog_entry(code); }

// Searches with find_error_code rather than error_code_from_string, so that an unknown text raises
// KeyError, like a failed dictionary lookup, and not ValueError.
const CatalogEntry& resolve_error_type(std::string_view code) {
  if (auto member = find_error_code(code)) return catalog_entry(*member);
  throw KeyError(std::string(code));
}

// ---------------------------------------------------------------------------

std::string new_reference_id() {
  std::array<unsigned char, 16> b{};
  // RAND_bytes reports success only with 1. Failing here keeps the zero-filled buffer from
  // becoming an id that many errors would share.
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    throw RuntimeError("could not draw random bytes for a reference id");
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string out;
  for (size_t i = 0; i < b.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the usual 8-4-4-4-12 grouping, 36 characters in
    // total.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

namespace {

// Explicit debug_info takes precedence, and `exc` is then not consulted, even if the given map is
// empty. A value that is not an object raises TypeError before the error exists.
Json initial_debug_info(const CatalogEntry& entry, const ErrorOptions& options) {
  Json debug = Json::object();
  if (options.debug_info) {
    if (!options.debug_info->is_object()) throw TypeError("debug_info must be a mapping");
    debug = *options.debug_info;
  } else if (options.exc) {
    if (auto built = build_debug_info(&*options.exc)) debug = std::move(*built);
  }
  // Overwrites whatever the caller or build_debug_info set: class_name names the regulation error
  // itself, while error_type goes on naming the cause.
  debug["class_name"] = entry.class_name;
  return debug;
}

}  // namespace

// Stores a pointer to the entry, so the entry must outlive the error and its copies; catalogue
// rows are static and do. The options are lent to initial_debug_info by reference, which leaves
// them intact for the body.
IDRegulationBaseError::IDRegulationBaseError(const CatalogEntry& entry, std::optional<std::string> message,
                                             ErrorOptions options)
    : vorn_core::BaseError(std::move(message), initial_debug_info(entry, options)), entry_(&entry) {
  // An empty reference id counts as absent and is replaced by a new one. Passing the id of an
  // earlier error ties both to the same recorded failure.
  reference_id_ =
      options.reference_id && !options.reference_id->empty() ? *options.reference_id : new_reference_id();
  context_ = sanitize_context(options.context);
  timestamp_ = options.timestamp ? *options.timestamp : utc_timestamp_now();
  recorded_ = false;
  if (options.recovery) {
    if (!options.recovery->is_object()) throw TypeError("recovery must be a mapping");
    recovery_ = *options.recovery;
  } else {
    recovery_ = entry.recovery();
  }
  // The override is applied before the clean-up below, so a RETRY_10 entry with retryable = false
  // loses its wait and attempt limit but keeps escalate_when. The reverse, true on a NO_RETRY
  // entry, adds no wait or limit.
  if (options.retryable) recovery_["retryable"] = *options.retryable;
  auto retry_it = recovery_.find("retryable");
  if (retry_it == recovery_.end() || !py_truthy(*retry_it)) {
    recovery_.erase("retry_after_seconds");
    recovery_.erase("max_attempts");
  }
  // Looked up again because the erasures above may invalidate the earlier iterator. The member
  // then mirrors the map by Python truthiness, so the two agree after construction.
  retry_it = recovery_.find("retryable");
  retryable_ = retry_it != recovery_.end() && py_truthy(*retry_it);
}

// Returning data() as a C string works because the view covers a whole std::string in a static
// table, which is NUL-terminated and lives until exit.
const char* IDRegulationBaseError::code() const noexcept { return to_string(entry_->code).data(); }

// The outward form of the error. It leaves out the debug info, which only to_debug_dict adds, so
// new internal details belong there.
Json IDRegulationBaseError::to_public_dict() const {
  Json out = Json::object();
  out["code"] = to_string(entry_->code);
  out["kind"] = to_string(entry_->kind);
  out["message"] = message();
  out["referenceId"] = reference_id_;
  out["retryable"] = retryable_;
  out["timestamp"] = timestamp_;
  out["recovery"] = recovery_;
  out["context"] = context_;
  return out;
}

Json IDRegulationBaseError::py_attributes() const {
  Json out = Json::object();
  out["reference_id"] = reference_id_;
  out["context"] = context_;
  out["timestamp"] = timestamp_;
  out["recorded"] = recorded_;
  out["recovery"] = recovery_;
  out["retryable"] = retryable_;
  return out;
}

Json IDRegulationBaseError::to_debug_dict() const {
  Json out = to_public_dict();
  out["debugInfo"] = debug_info_;
  return out;
}

// ---------------------------------------------------------------------------

void register_failure_sink(FailureSink sink) {
  RecordingState& state = recording_state();
  // An empty function becomes a null pointer, which unregisters the sink. The allocation happens
  // before the lock is taken, so the mutex covers just the swap.
  std::shared_ptr<const FailureSink> next =
      sink ? std::make_shared<const FailureSink>(std::move(sink)) : nullptr;
  std::lock_guard lock(state.sink_mutex);
  state.sink = std::move(next);
}

Json build_log_kwargs(std::string_view reference_id, const Json& fields) {
  Json payload = Json::object();
  payload["reference_id"] = reference_id;
  if (fields.is_object()) {
    // Fields are written after reference_id, so a field of that name replaces the argument.
    for (auto it = fields.begin(); it != fields.end(); ++it) payload[it.key()] = it.value();
  }
  // Renames code to error_code. If the caller supplied both, neither is touched and both appear in
  // the payload.
  if (payload.contains("code") && !payload.contains("error_code")) {
    Json code = payload["code"];
    payload.erase("code");
    payload["error_code"] = std::move(code);
  }
  Json out = Json::object();
  out["extra"] = std::move(payload);
  return out;
}

void log_id_regulation_error(const vorn_core::Logger& logger, const IDRegulationBaseError& error, int level,
                             const std::optional<std::string>& detail, const ExcInfo& exc_info) {
  // Only an explicitly passed error (kError) replaces the detail with reduced text. With kCurrent
  // or kNone the caller's detail is logged as given.
  const CaughtError* related =
      exc_info.kind == ExcInfo::Kind::kError && exc_info.error ? &*exc_info.error : nullptr;
  const std::optional<std::string> safe_detail = safe_detail_for_log(detail, related);

  Json exception_type = nullptr;
  if (exc_info.kind != ExcInfo::Kind::kNone) {
    if (exc_info.error) exception_type = exc_info.error->type_name;
  } else {
    // Without exception info the type comes from the error's own debug info, which names the cause
    // if one was attached. The map is held in a local so that the iterator has a stable object
    // behind it.
    const Json debug = error.debug_info();
    auto it = debug.find("error_type");
    if (it != debug.end()) exception_type = *it;
  }

  const std::string detail_text = safe_detail && !safe_detail->empty() ? ": " + *safe_detail : std::string();
  std::string identifiers;
  // Identifiers follow this fixed order, each with a leading space, and absent ones are skipped. A
  // line can read "message: detail (code=... reference_id=...) fileId=f1 chunkId=c7".
  for (const char* key : {"sourceDigest", "fileId", "chunkId", "regulationId"}) {
    Json value = context_value(error.context(), key);
    if (!value.is_null()) identifiers += fmt::format(" {}={}", key, py_str(value));
  }

  Json fields = Json::object();
  fields["error_code"] = error.code();
  fields["service"] = kServiceName;
  fields["stage"] = context_value(error.context(), "stage");
  fields["operation"] = context_value(error.context(), "operation");
  fields["exceptionType"] = exception_type;
  fields["timestamp"] = error.timestamp();
  fields["context"] = error.context();
  fields["debug_info"] = debug_without_traceback(error.debug_info());
  const Json kwargs = build_log_kwargs(error.reference_id(), fields);

  logger.log(level, "%s%s (code=%s reference_id=%s)%s",
             Json::array({error.message(), detail_text, error.code(), error.reference_id(), identifiers}),
             nullptr, kwargs["extra"]);

  // The stack goes out as a second record at debug level, joined to the first by the reference id.
  // At higher log levels the main line stays free of it.
  if (exc_info.truthy()) {
    const std::string traceback = format_exception_traceback(exc_info);
    if (!traceback.empty()) {
      logger.log(vorn_core::kDebug, "Traceback for reference_id=%s:\n%s",
                 Json::array({error.reference_id(), traceback}));
    }
  }
}

// Reports an error at most once by default and returns the same object, marked as recorded. A
// registered sink takes precedence and the passed logger is then not used for the report.
IDRegulationBaseError& record_id_regulation_failure(IDRegulationBaseError& error,
                                                    const RecordOptions& options) {
  RecordingState& state = recording_state();
  if (error.recorded() && !options.force) return error;
  // The flag above covers this object; the id lookup covers other objects with the same reference
  // id, such as copies made before recording. Setting `force` skips both checks.
  if (!options.force && state.has_id(error.reference_id())) return error.with_recorded(true);

  Json record = Json::object();
  record["reference_id"] = error.reference_id();
  record["code"] = error.code();
  record["service"] = kServiceName;
  record["operation"] = context_value(error.context(), "operation");
  record["stage"] = context_value(error.context(), "stage");
  record["timestamp"] = error.timestamp();
  record["debug_info"] = debug_without_traceback(error.debug_info());
  record["context"] = error.context();
  record["recovery"] = error.recovery();

  try {
    if (auto sink = state.current_sink()) {
      (*sink)(record);
    } else if (options.logger) {
      log_id_regulation_error(*options.logger, error, options.level, options.detail, options.exc_info);
    } else {
      module_logger().warning("ID Regulation failure with no logger (code=%s reference_id=%s)",
                              Json::array({error.code(), error.reference_id()}));
    }
  } catch (...) {
    // A throwing sink or logger must not hide the failure being recorded, so its exception is
    // logged and dropped. Interrupts are passed on, and the error then stays unmarked.
    std::exception_ptr failure = std::current_exception();
    rethrow_if_interrupt(failure);
    try {
      module_logger().exception("Failure sink error while recording code=%s reference_id=%s",
                                Json::array({error.code(), error.reference_id()}), failure);
    } catch (...) {
      rethrow_if_interrupt(std::current_exception());
    }
  }
  // Reached even when the sink threw, so a failed delivery is not repeated by a later call unless
  // `force` is set.
  state.add_id(error.reference_id());
  return error.with_recorded(true);
}

// ---------------------------------------------------------------------------

const std::vector<std::pair<std::string_view, IDRegulationErrorCode>>& route_reason_to_error_code() {
  using C = IDRegulationErrorCode;
  // Read in both directions by linear search. Each reason and each code occurs once; with a
  // repeated code, the reverse lookup would return only the first reason.
  static const std::vector<std::pair<std::string_view, IDRegulationErrorCode>> table = {
      {"no_structural_signal", C::ROUTE_NO_STRUCTURAL_SIGNAL},
      {"legislation_type_unknown", C::ROUTE_LEGISLATION_TYPE_UNKNOWN},
      {"is_amendment", C::ROUTE_IS_AMENDMENT},
      {"corruption_corrupted_chapters", C::ROUTE_CORRUPTION_CORRUPTED_CHAPTERS},
      {"corruption_chapter_gaps", C::ROUTE_CORRUPTION_CHAPTER_GAPS},
      {"corruption_glued_pasal_roman", C::ROUTE_CORRUPTION_GLUED_PASAL_ROMAN},
      {"corruption_glued_pasal_numeral", C::ROUTE_CORRUPTION_GLUED_PASAL_NUMERAL},
      {"corruption_keyword_scan_error", C::ROUTE_CORRUPTION_KEYWORD_SCAN_ERROR},
      {"corruption_corrupt_title_chars", C::ROUTE_CORRUPTION_CORRUPT_TITLE_CHARS},
      {"article_number_gaps", C::ROUTE_ARTICLE_NUMBER_GAPS},
      {"assessor_error", C::ROUTE_ASSESSOR_ERROR},
      {"gate_evaluation_failed", C::ROUTE_GATE_EVALUATION_FAILED},
      {CHUNKER_ROUTE_REASON_LOAD_FAILED, C::CHUNKER_ROUTE_LOAD_FAILED},
      {CHUNKER_ROUTE_REASON_INPUT_INVALID, C::CHUNKER_ROUTE_INPUT_INVALID},
      {CHUNKER_ROUTE_REASON_NOT_REGULATION, C::CHUNKER_ROUTE_NOT_REGULATION},
  };
  return table;
}

IDRegulationErrorCode map_route_reason_to_error_code(std::string_view reason) {
  for (const auto& [r, code] : route_reason_to_error_code()) {
    if (r == reason) return code;
  }
  throw KeyError(std::string(reason));
}

// Keeps order and duplicates. A single unknown reason throws KeyError, and no partial list is
// returned.
std::vector<std::string> map_route_reasons_to_error_codes(const std::vector<std::string>& reasons) {
  std::vector<std::string> out;
  out.reserve(reasons.size());
  for (const std::string& reason : reasons) {
    out.emplace_back(to_string(map_route_reason_to_error_code(reason)));
  }
  return out;
}

std::string map_error_code_to_route_reason(IDRegulationErrorCode code) {
  for (const auto& [reason, c] : route_reason_to_error_code()) {
    if (c == code) return std::string(reason);
  }
  throw KeyError(std::string(to_string(code)));
}

// Fails in two ways: ValueError when the text is no code at all, KeyError when it is a code
// without a route reason, such as VORN-KRV-PARSE-FAILED.
std::string map_error_code_to_route_reason(std::string_view code) {
  return map_error_code_to_route_reason(error_code_from_string(code));
}

std::pair<IDRegulationErrorCode, bool> classify_route_load_exception(const CaughtError& exc) {
  // I/O families are tested first, so an exception that also carries a value or type flag still
  // counts as a load failure. Exceptions of no known family get the same answer; the bool is false
  // only for invalid input.
  if (exc.is_os_error || exc.is_timeout_error || exc.is_connection_error) {
    return {IDRegulationErrorCode::CHUNKER_ROUTE_LOAD_FAILED, true};
  }
  if (exc.is_value_error || exc.is_type_error || exc.is_key_error || exc.is_json_decode_error) {
    return {IDRegulationErrorCode::CHUNKER_ROUTE_INPUT_INVALID, false};
  }
  return {IDRegulationErrorCode::CHUNKER_ROUTE_LOAD_FAILED, true};
}

// ---------------------------------------------------------------------------

const std::vector<ComplianceHeuristic>& compliance_llm_heuristics() {
  using C = IDRegulationErrorCode;
  // Rows are tried from top to bottom and the first hit wins: "HTTP 429: deadline exceeded" is
  // rate limited, not a timeout. Tokens must be lower case because they are compared with lowered
  // text, and stems such as "throttl" cover several word endings.
  static const std::vector<ComplianceHeuristic> table = {
      {{"unauthorized", "forbidden", "authentication", "autherror", "401", "403"},
       C::COMPLIANCE_LLM_AUTH_FAILED},
      {{"ratelimit", "rate_limit", "rate limit", "429", "quota", "throttl"}, C::COMPLIANCE_LLM_RATE_LIMITED},
      {{"timeout", "timed out", "deadline"}, C::COMPLIANCE_LLM_TIMEOUT},
      {{"contextoverflow", "context_length", "too large"}, C::COMPLIANCE_LLM_INPUT_TOO_LARGE},
      {{"modelnotfound", "model_not_found", "model not found"}, C::COMPLIANCE_LLM_MODEL_NOT_FOUND},
      {{"invalidargs", "invalid_argument", "invalid request"}, C::COMPLIANCE_LLM_INVALID_ARGUMENT},
  };
  return table;
}

// Matches the provider error type exactly. No type, or one outside this table, gives no result,
// and the caller falls back to the text heuristics.
std::optional<IDRegulationErrorCode> classify_typed_compliance_llm_exception(const CaughtError& exc) {
  using C = IDRegulationErrorCode;
  static const std::array<std::pair<std::string_view, IDRegulationErrorCode>, 6> kTyped = {{
      {"ProviderAuthError", C::COMPLIANCE_LLM_AUTH_FAILED},
      {"ProviderRateLimitError", C::COMPLIANCE_LLM_RATE_LIMITED},
      {"APITimeoutError", C::COMPLIANCE_LLM_TIMEOUT},
      {"ContextOverflowError", C::COMPLIANCE_LLM_INPUT_TOO_LARGE},
      {"ModelNotFoundError", C::COMPLIANCE_LLM_MODEL_NOT_FOUND},
      {"ProviderInvalidArgsError", C::COMPLIANCE_LLM_INVALID_ARGUMENT},
  }};
  if (!exc.provider_error_type) return std::nullopt;
  for (const auto& [type, code] : kTyped) {
    if (type == *exc.provider_error_type) return code;
  }
  return std::nullopt;
}

IDRegulationErrorCode classify_heuristic_compliance_llm_exception(const CaughtError& exc) {
  const std::string name = lower_text(exc.type_name);
  const std::string text = lower_text(exc.message);
  // Checked before the token table, so that a missing template key whose text happens to contain a
  // token like "quota" is still reported as a template problem.
  if (exc.is_key_error || contains(text, "placeholder")) {
    return IDRegulationErrorCode::COMPLIANCE_PROMPT_TEMPLATE_INVALID;
  }
  for (const ComplianceHeuristic& pair : compliance_llm_heuristics()) {
    for (std::string_view token : pair.tokens) {
      // Both the type name and the message are searched, since either may carry the only hint: a
      // type named RateLimitError hits "ratelimit" whatever its message says.
      if (token_hits(name, token) || token_hits(text, token)) return pair.code;
    }
  }
  return IDRegulationErrorCode::COMPLIANCE_LLM_FAILED;
}

IDRegulationErrorCode classify_compliance_llm_exception(const CaughtError& exc) {
  // A known provider type is stronger evidence than wording, so the heuristics run only when it
  // gives no answer.
  if (auto typed = classify_typed_compliance_llm_exception(exc)) return *typed;
  return classify_heuristic_compliance_llm_exception(exc);
}

// ---------------------------------------------------------------------------

namespace {

std::pair<IDRegulationErrorCode, std::string> with_message(IDRegulationErrorCode code) {
  return {code, catalog_entry(code).default_message};
}

}  // namespace

IDRegulationErrorCode indexer_operation_fallback_code(std::string_view operation) {
  if (operation == "write") return IDRegulationErrorCode::INDEX_WRITE_FAILED;
  if (operation == "delete") return IDRegulationErrorCode::INDEX_DELETE_FAILED;
  if (operation == "read") return IDRegulationErrorCode::INDEX_READ_FAILED;
  // An unknown operation raises KeyError. Callers meet this only on paths that need the fallback:
  // an authentication failure is classified without looking at the operation.
  throw KeyError(std::string(operation));
}

std::optional<std::pair<IDRegulationErrorCode, std::string>> classify_neo4jish_indexer_exception(
    const CaughtError& exc, std::string_view operation) {
  static const std::array<std::string_view, 7> kExactNames = {
      "AuthError",          "ClientError",    "CypherSyntaxError", "ConstraintError",
      "ServiceUnavailable", "SessionExpired", "TransientError"};
  const std::string& name = exc.type_name;
  const std::string lowered = lower_text(name);
  const bool exact = std::find(kExactNames.begin(), kExactNames.end(), name) != kExactNames.end();
  // Applies when the module mentions neo4j or the name is one of the listed driver errors. The
  // name test is case-sensitive, the module test is not.
  if (!contains(lower_text(exc.module), "neo4j") && !exact) return std::nullopt;
  if (name == "AuthError" || contains(lowered, "auth")) {
    return with_message(IDRegulationErrorCode::INDEX_BACKEND_AUTH_FAILED);
  }
  if (name == "ClientError" || name == "CypherSyntaxError" || name == "ConstraintError" ||
      contains(lowered, "constraint")) {
    return with_message(IDRegulationErrorCode::INDEX_BACKEND_REJECTED);
  }
  // These say that the service or session failed, not what was wrong with the request, so the code
  // depends on the operation: "read" gives INDEX_READ_FAILED.
  if (name == "ServiceUnavailable" || name == "SessionExpired" || name == "TransientError") {
    return with_message(indexer_operation_fallback_code(operation));
  }
  // A neo4j exception with an unrecognized name gives no result, which lets the caller go on to
  // its general rules.
  return std::nullopt;
}

// The order of the tests decides the result: an existing regulation code, then the wording of a
// type error, then database driver errors, then value errors, and last the operation's own failure
// code. All but the first return the catalogue's default message instead of the exception's text.
std::pair<IDRegulationErrorCode, std::string> classify_indexer_exception(const CaughtError& exc,
                                                                         std::string_view operation) {
  if (exc.regulation_code) return {error_code_from_string(*exc.regulation_code), exc.message};
  // Wording alone is not enough; the exception must also be a type error. Other type errors fall
  // through to the tests below.
  if (exc.is_type_error) {
    const std::string text = lower_text(exc.message);
    if (contains(text, "only supports") || contains(text, "unsupported graph backend")) {
      return with_message(IDRegulationErrorCode::INDEX_UNSUPPORTED_BACKEND);
    }
  }
  if (auto neo4j = classify_neo4jish_indexer_exception(exc, operation)) return *neo4j;
  if (exc.is_value_error) return with_message(IDRegulationErrorCode::INDEX_VALIDATION_FAILED);
  return with_message(indexer_operation_fallback_code(operation));
}

// Changes the caller's object in place, replacing existing error and error_message entries, and
// returns the same reference. It uses the public form, so debug info is not attached.
Json& attach_error_fields(Json& result, const IDRegulationBaseError& error) {
  result["error_message"] = error.message();
  result["error"] = error.to_public_dict();
  return result;
}

}  // namespace vorn_tessary::id_regulation
