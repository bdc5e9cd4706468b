// vorn_tessary.utils.id_regulation (error_codes, errors, error_types,
// constants, utils, legacy_metadata): the native tables the Python modules
// build their enums and error classes from, and the operations they
// re-export. A Python exception reaches the
// native diagnostics and classifiers as the facts dict that
// vorn_tessary.utils.id_regulation.errors._caught builds.
#include "python/bind/utils_id_regulation.h"

#include <optional>
#include <string>

#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/utils/id_regulation/constants.h"
#include "vorn_tessary/utils/id_regulation/error_types.h"
#include "vorn_tessary/utils/id_regulation/legacy_metadata.h"
#include "vorn_tessary/utils/id_regulation/utils.h"

namespace vorn_tessary::py_bind {

namespace reg = vorn_tessary::id_regulation;

// The facts dict of a caught Python exception (or None) as CaughtError.
std::optional<reg::CaughtError> caught_from(py::handle facts) {
  // None means "no exception". It comes out as nullopt, which the diagnostics below pass on as a
  // null pointer and require_caught turns into a TypeError.
  if (facts.is_none()) return std::nullopt;
  // The dict is converted once and read as a const Json. A const operator[] cannot insert a
  // missing key, so the lookups below that use it test contains first.
  const Json f = to_json(facts);
  reg::CaughtError c;
  // value() falls back to the default only when the key is missing. A key that is present with
  // None would throw a type error instead, so these four must be strings whenever they are given.
  c.type_name = f.value("type_name", "");
  c.module = f.value("module", "");
  c.message = f.value("message", "");
  c.substitute_type_name = f.value("substitute_type_name", "");
  // Each row ties a dict key to the CaughtError flag it fills, through a pointer to member. A new
  // boolean fact needs a row here, spelled as the Python side spells it, or it silently stays
  // false.
  for (auto [key, flag] : std::initializer_list<std::pair<const char*, bool reg::CaughtError::*>>{
           {"is_interrupt", &reg::CaughtError::is_interrupt},
           {"is_os_error", &reg::CaughtError::is_os_error},
           {"is_timeout_error", &reg::CaughtError::is_timeout_error},
           {"is_connection_error", &reg::CaughtError::is_connection_error},
           {"is_value_error", &reg::CaughtError::is_value_error},
           {"is_type_error", &reg::CaughtError::is_type_error},
           {"is_key_error", &reg::CaughtError::is_key_error},
           {"is_json_decode_error", &reg::CaughtError::is_json_decode_error},
           {"validation_listing_failed", &reg::CaughtError::validation_listing_failed}}) {
    c.*flag = f.value(key, false);
  }
  // A None or a non-string code leaves regulation_code unset rather than failing the conversion.
  if (f.contains("regulation_code") && f["regulation_code"].is_string())
    c.regulation_code = f["regulation_code"].get<std::string>();
  // A None is copied here as JSON null, whereas validation_errors just below treats null the same
  // as a missing key.
  if (f.contains("debug_info")) c.debug_info = f["debug_info"];
  if (f.contains("validation_errors") && !f["validation_errors"].is_null())
    c.validation_errors = f["validation_errors"];
  // When present, this has to be a list of strings. None or a mixed list makes get throw, and the
  // caller sees that error instead of a CaughtError.
  if (f.contains("stack")) c.stack = f["stack"].get<std::vector<std::string>>();
  if (f.contains("provider_error_type") && f["provider_error_type"].is_string())
    c.provider_error_type = f["provider_error_type"].get<std::string>();
  return c;
}

// The native occurrence a Python regulation error stands for.
std::unique_ptr<reg::IDRegulationBaseError> native_error(py::handle err) {
  // The code goes through Python's str(), so what matters is that str() of the attribute gives the
  // text error_code_from_string expects.
  const std::string code = py::str(err.attr("code")).cast<std::string>();
  reg::ErrorOptions options;
  // attr() returns a lazy accessor. Wrapping it in py::object fetches the attribute and holds a
  // reference to it while to_json reads it.
  options.debug_info = to_json(py::object(err.attr("debug_info")));
  // The reference id and, below, the timestamp are taken from the Python error, so the rebuilt
  // object describes that same occurrence and not a new one. Both go through str(), which would
  // turn None into the text "None".
  options.reference_id = py::str(err.attr("reference_id")).cast<std::string>();
  options.context = to_json(py::object(err.attr("context")));
  options.recovery = to_json(py::object(err.attr("recovery")));
  options.timestamp = py::str(err.attr("timestamp")).cast<std::string>();
  // Unlike the fields read through str(), a None message stays nullopt, so the native side can
  // tell "no message given" from a text. A message that is neither None nor a string fails the
  // cast.
  py::object message = err.attr("message");
  auto native = reg::make_id_regulation_error(
      reg::error_code_from_string(code),
      message.is_none() ? std::nullopt : std::optional<std::string>(message.cast<std::string>()),
      std::move(options));
  // The recorded flag is not among the options set above, so it is put on the finished object.
  // Without this step an error already recorded in Python would look unrecorded to the native
  // code.
  native->with_recorded(py::object(err.attr("recorded")).cast<bool>());
  return native;
}

// Building the facts is left to Python's _caught, so this route and the bindings that receive a
// ready facts dict share one conversion. The static keeps the module after the first call, so
// later calls skip the lookup.
std::optional<reg::CaughtError> caught_exception(py::handle exc) {
  static const py::object& errors = imported("vorn_tessary.utils.id_regulation.errors");
  return caught_from(errors.attr("_caught")(exc));
}

namespace {

// Gives (member name, text value) tuples in the order members<E>() yields them, enough for Python
// to build the matching enum. The "enum_table" binding below chooses E from a name.
template <class E>
py::list enum_table() {
  py::list rows;
  for (const auto& row : reg::members<E>()) rows.append(py::make_tuple(row.name, row.text));
  return rows;
}

// For operations that make no sense without an exception: None raises TypeError here, so the
// native function behind the binding receives an actual CaughtError.
reg::CaughtError require_caught(py::handle facts) {
  auto c = caught_from(facts);
  if (!c) throw TypeError("an exception is required");
  return *c;
}

// None becomes nullopt and not a JSON null, which keeps "not given" apart from a value. An empty
// dict, for instance, comes out as an engaged optional holding an empty object.
std::optional<Json> optional_json(py::handle obj) {
  if (obj.is_none()) return std::nullopt;
  return to_json(obj);
}

// "error" insists on facts and raises TypeError for None. "current" accepts None and then leaves
// info.error empty, as when no exception is being handled. Any other kind, a misspelled one
// included, yields ExcInfo::none() and the facts are ignored.
reg::ExcInfo exc_info_from(const std::string& kind, py::handle facts) {
  if (kind == "error") return reg::ExcInfo::of(require_caught(facts));
  if (kind == "current") {
    reg::ExcInfo info;
    info.kind = reg::ExcInfo::Kind::kCurrent;
    info.error = caught_from(facts);
    return info;
  }
  return reg::ExcInfo::none();
}

// Python gets the code as its text, so it can look up its own enum member from the first item. The
// second item crosses unchanged.
py::tuple code_pair(const std::pair<reg::IDRegulationErrorCode, std::string>& p) {
  return py::make_tuple(std::string(reg::to_string(p.first)), p.second);
}

// Values other than None go through str(), so a non-string argument is accepted: 42 becomes "42".
// None stays nullopt and never turns into the text "None".
std::optional<std::string> optional_str(py::handle obj) {
  if (obj.is_none()) return std::nullopt;
  return py::str(obj).cast<std::string>();
}

}  // namespace

// Each lambda here is a template argument of def_function, so it cannot capture anything and has
// to get its inputs through parameters or the reg namespace. The tables are exposed as functions
// that build new Python lists on each call, so a caller that changes its result does not affect
// the next one.
void bind_utils_id_regulation(py::module_& m) {
  // Error vocabulary and the catalogue table.
  def_function<[] {
    py::list rows;
    for (auto k : reg::all_error_kinds()) rows.append(py::make_tuple(reg::kind_name(k), reg::to_string(k)));
    return rows;
  }>(m, "error_kinds");
  def_function<[] {
    py::list rows;
    for (auto c : reg::all_error_codes()) rows.append(py::make_tuple(reg::code_name(c), reg::to_string(c)));
    return rows;
  }>(m, "error_codes");
  def_function<[] {
    py::list rows;
    for (const reg::CatalogEntry& e : reg::id_regulation_error_types()) {
      // The last arm takes whatever is neither BASE nor VALIDATION. A new ErrorRoot member would
      // be reported as the unsupported-backend root until it gets its own arm.
      const char* root = e.root == reg::ErrorRoot::BASE         ? "IDRegulationBaseError"
                         : e.root == reg::ErrorRoot::VALIDATION ? "IDRegulationValidationError"
                                                                : "IDRegulationUnsupportedBackendError";
      // The Python side receives these eight fields by position, so reordering or inserting one
      // changes the contract. recovery() and description() are computed for each entry, and the
      // recovery arrives as a plain Python object.
      rows.append(py::make_tuple(e.class_name, std::string(reg::to_string(e.code)), root,
                                 std::string(reg::to_string(e.kind)), from_json(e.recovery()),
                                 e.default_message, e.trigger, e.description()));
    }
    return rows;
  }>(m, "catalogue");
  def_constant(m, "ESCALATE_WHEN_AFTER_MAX_ATTEMPTS",
               py::str(std::string(reg::ESCALATE_WHEN_AFTER_MAX_ATTEMPTS)));
  def_constant(m, "MAX_CONTEXT_STRING_LENGTH", py::cast(reg::kMaxContextStringLength));
  def_function<[] {
    py::list keys;
    for (auto k : reg::allowed_context_keys()) keys.append(std::string(k));
    return keys;
  }>(m, "allowed_context_keys");

  // Safe diagnostics.
  def_function<[](const std::string& source) { return reg::digest_source(source); }>(m, "digest_source");
  def_function<[](py::handle context) {
    // None is passed on as a JSON null, so sanitize_context itself decides what an absent context
    // gives.
    return from_json(reg::sanitize_context(context.is_none() ? Json(nullptr) : to_json(context)));
  }>(m, "sanitize_context");
  def_function<[](py::handle detail, py::handle facts) {
    // exc has to stay a named local: the native call gets a pointer into it, or nullptr when the
    // facts were None.
    auto exc = caught_from(facts);
    return reg::safe_detail_for_log(optional_str(detail), exc ? &*exc : nullptr);
  }>(m, "safe_detail_for_log");
  def_function<[](py::handle facts) { return reg::format_safe_traceback(require_caught(facts)); }>(
      m, "format_safe_traceback");
  // Both ends are optional. Facts of None reach build_debug_info as nullptr, and an empty result
  // comes back to Python as None.
  def_function<[](py::handle facts, bool include_traceback) -> py::object {
    auto exc = caught_from(facts);
    auto info = reg::build_debug_info(exc ? &*exc : nullptr, include_traceback);
    return info ? from_json(*info) : py::none();
  }>(m, "build_debug_info");
  def_function<&reg::new_reference_id>(m, "new_reference_id");

  // Construction: the fields of a new occurrence of `code`.
  def_function<[](const std::string& code, py::handle message, py::handle debug_info, py::handle reference_id,
                  py::handle context, py::handle recovery, py::handle retryable, py::handle exc_facts,
                  py::handle batches_committed, py::handle rows_written) {
    reg::ErrorOptions options;
    options.debug_info = optional_json(debug_info);
    options.reference_id = optional_str(reference_id);
    // An absent context is a JSON null, while an absent debug_info or recovery is nullopt, because
    // the option fields tell absence in different ways.
    options.context = context.is_none() ? Json(nullptr) : to_json(context);
    options.recovery = optional_json(recovery);
    // Left untouched for None, so the option keeps its default; an explicit False is still passed
    // on as a choice.
    if (!retryable.is_none()) options.retryable = retryable.cast<bool>();
    options.exc = caught_from(exc_facts);
    const auto member = reg::error_code_from_string(code);
    std::unique_ptr<reg::IDRegulationBaseError> err;
    // This code is built directly because its class takes two counts that the general factory call
    // has no place for. For other codes batches_committed and rows_written are ignored.
    if (member == reg::IDRegulationErrorCode::INDEX_PARTIAL_WRITE) {
      // Keeps an unknown count apart from zero: None gives nullopt, 0 gives an engaged 0.
      auto count = [](py::handle v) {
        return v.is_none() ? std::nullopt : std::optional<long long>(v.cast<long long>());
      };
      err = std::make_unique<reg::IndexPartialWriteError>(optional_str(message), std::move(options),
                                                          count(batches_committed), count(rows_written));
    } else {
      err = reg::make_id_regulation_error(member, optional_str(message), std::move(options));
    }
    Json fields = err->py_attributes();
    // debug_info is set on top of py_attributes(), so the returned dict holds the value of the
    // finished error, whatever the attributes contained.
    fields["debug_info"] = err->debug_info();
    return from_json(fields);
  }>(m, "build_error");
  // The native error is rebuilt from the Python object on each call, so the dict shows the
  // attributes as they are now, including changes made after construction. The temporary lives
  // until from_json has finished reading. to_debug_dict works the same way.
  def_function<[](py::handle err) { return from_json(native_error(err)->to_public_dict()); }>(
      m, "to_public_dict");
  def_function<[](py::handle err) { return from_json(native_error(err)->to_debug_dict()); }>(m,
                                                                                             "to_debug_dict");

  // Recording.
  def_function<[](py::handle sink) {
    // None removes the sink by registering an empty function. Passing it on to py_callback would
    // wrap None as if it could be called.
    if (sink.is_none()) {
      reg::register_failure_sink({});
      return;
    }
    reg::register_failure_sink(py_callback<void(const Json&)>(sink));
  }>(m, "register_failure_sink");
  def_function<[](py::handle err, py::handle logger_name, int level, py::handle detail,
                  const std::string& exc_kind, py::handle exc_facts, bool force) {
    // This is a copy made for the call. Recording can change its recorded flag but not the Python
    // error's, so the flag is returned at the end for the caller to store.
    auto native = native_error(err);
    // The optional owns the logger until the function returns, because options.logger is only a
    // pointer to it. Without a name the pointer is null.
    std::optional<vorn_core::Logger> logger;
    if (!logger_name.is_none()) logger.emplace(logger_name.cast<std::string>());
    reg::RecordOptions options;
    options.logger = logger ? &*logger : nullptr;
    options.level = level;
    options.detail = optional_str(detail);
    options.exc_info = exc_info_from(exc_kind, exc_facts);
    options.force = force;
    reg::record_id_regulation_failure(*native, options);
    return native->recorded();
  }>(m, "record_id_regulation_failure");
  def_function<[](const std::string& logger_name, py::handle err, int level, py::handle detail,
                  const std::string& exc_kind, py::handle exc_facts) {
    // A logger name is required here, unlike in the recording call above. The logger and the
    // rebuilt error are temporaries that last until the native call returns.
    reg::log_id_regulation_error(vorn_core::Logger(logger_name), *native_error(err), level,
                                 optional_str(detail), exc_info_from(exc_kind, exc_facts));
  }>(m, "log_id_regulation_error");
  def_function<[](const std::string& exc_kind, py::handle exc_facts) {
    // exc_kind follows the rules of exc_info_from, so "error" with facts of None raises TypeError
    // before any formatting.
    return reg::format_exception_traceback(exc_info_from(exc_kind, exc_facts));
  }>(m, "format_exception_traceback");
  def_function<[](const std::string& reference_id, Json fields) {
    return from_json(reg::build_log_kwargs(reference_id, fields));
  }>(m, "build_log_kwargs");

  // Route reasons and classifiers.
  def_function<[] {
    py::list rows;
    for (const auto& [reason, code] : reg::route_reason_to_error_code())
      rows.append(py::make_tuple(std::string(reason), std::string(reg::to_string(code))));
    return rows;
  }>(m, "route_reasons");
  def_function<[](py::handle facts) {
    // The classifier returns a code and a retry value; Python gets them as (code text, retry).
    auto [code, retry] = reg::classify_route_load_exception(require_caught(facts));
    return py::make_tuple(std::string(reg::to_string(code)), retry);
  }>(m, "classify_route_load_exception");
  def_function<[] {
    py::list rows;
    for (const auto& h : reg::compliance_llm_heuristics()) {
      py::list tokens;
      for (auto t : h.tokens) tokens.append(std::string(t));
      // The tokens are gathered in a list and frozen into a tuple, so each row is immutable and
      // keeps the native token order.
      rows.append(py::make_tuple(py::tuple(tokens), std::string(reg::to_string(h.code))));
    }
    return rows;
  }>(m, "compliance_llm_heuristics");
  def_function<[](py::handle facts) {
    return std::string(reg::to_string(reg::classify_compliance_llm_exception(require_caught(facts))));
  }>(m, "classify_compliance_llm_exception");
  def_function<[](py::handle facts) -> py::object {
    auto code = reg::classify_typed_compliance_llm_exception(require_caught(facts));
    // None tells the caller that the typed classifier reached no verdict, as opposed to naming a
    // code. The two arms are brought to py::object so the conditional has one type.
    return code ? py::str(std::string(reg::to_string(*code))) : py::object(py::none());
  }>(m, "classify_typed_compliance_llm_exception");
  def_function<[](py::handle facts) {
    return std::string(
        reg::to_string(reg::classify_heuristic_compliance_llm_exception(require_caught(facts))));
  }>(m, "classify_heuristic_compliance_llm_exception");
  def_function<[](py::handle facts, const std::string& operation) {
    return code_pair(reg::classify_indexer_exception(require_caught(facts), operation));
  }>(m, "classify_indexer_exception");
  def_function<[](py::handle facts, const std::string& operation) -> py::object {
    auto pair = reg::classify_neo4jish_indexer_exception(require_caught(facts), operation);
    // As with the typed classifier, None means no match here. Otherwise the result has the same
    // pair shape as classify_indexer_exception.
    return pair ? py::object(code_pair(*pair)) : py::object(py::none());
  }>(m, "classify_neo4jish_indexer_exception");
  def_function<[](const std::string& operation) {
    return std::string(reg::to_string(reg::indexer_operation_fallback_code(operation)));
  }>(m, "indexer_operation_fallback_code");

  // Vocabulary tables.
  def_function<[](std::string_view name) -> py::list {
    // The name is compared exactly, so "NodeLabel" gives its table while "nodelabel" falls through
    // to the KeyError. An enum added to the constants needs a line here before Python can build
    // it.
    if (name == "RegulationStructure") return enum_table<reg::RegulationStructure>();
    if (name == "RegulationParserMetadataKey") return enum_table<reg::RegulationParserMetadataKey>();
    if (name == "AmendmentOperation") return enum_table<reg::AmendmentOperation>();
    if (name == "AmendmentGroupLevel") return enum_table<reg::AmendmentGroupLevel>();
    if (name == "AmendmentExtrasKeys") return enum_table<reg::AmendmentExtrasKeys>();
    if (name == "CitationType") return enum_table<reg::CitationType>();
    if (name == "VersionType") return enum_table<reg::VersionType>();
    if (name == "NodeLabel") return enum_table<reg::NodeLabel>();
    if (name == "RelationType") return enum_table<reg::RelationType>();
    throw KeyError(std::string(name));
  }>(m, "enum_table");

  // Plain values and tables of the constants module.
  def_function<[] {
    py::dict d;
    py::dict numbers, months, operations, extras;
    for (const auto& [w, v] : reg::INDONESIAN_NUMBER_MAP) numbers[py::str(std::string(w))] = v;
    for (const auto& [w, v] : reg::MONTH_ID) months[py::str(std::string(w))] = v;
    // Operations, and the extras keys after them, cross as text and not as enum members, because
    // the native enum types are not registered here. Python has to turn the text back into its own
    // members.
    for (const auto& [w, op] : reg::OPERATION_MAP)
      operations[py::str(std::string(w))] = std::string(reg::to_string(op));
    for (const auto& [k, key] : reg::AMENDMENT_GROUP_EXTRAS_KEY_MAP)
      extras[py::str(std::string(k))] = std::string(reg::to_string(key));
    d["INDONESIAN_NUMBER_MAP"] = numbers;
    d["MONTH_ID"] = months;
    d["OPERATION_MAP"] = operations;
    d["AMENDMENT_GROUP_EXTRAS_KEY_MAP"] = extras;
    d["FIRST_ORDINAL_WORD"] = std::string(reg::FIRST_ORDINAL_WORD);
    d["EFFECTIVE_DATE_ESTABLISHED_INDEX"] = reg::EFFECTIVE_DATE_ESTABLISHED_INDEX;
    d["AMENDMENT_ITEM_NUMBER_KEY"] = std::string(reg::AMENDMENT_ITEM_NUMBER_KEY);
    d["OPERATION_KEY"] = std::string(reg::OPERATION_KEY);
    d["TARGET_ARTICLE_NUMBER_KEY"] = std::string(reg::TARGET_ARTICLE_NUMBER_KEY);
    d["CHUNK_ELEMENT_JSON_KEY"] = std::string(reg::CHUNK_ELEMENT_JSON_KEY);
    d["CHUNK_ORDER_KEY"] = std::string(reg::CHUNK_ORDER_KEY);
    d["PAGE_FURNITURE_METADATA_KEY"] = std::string(reg::PAGE_FURNITURE_METADATA_KEY);
    d["PAGE_FURNITURE_MIN_PAGES"] = reg::PAGE_FURNITURE_MIN_PAGES;
    d["PAGE_FURNITURE_MIN_PAGE_SHARE"] = reg::PAGE_FURNITURE_MIN_PAGE_SHARE;
    d["PAGE_FURNITURE_POSITION_TOLERANCE"] = reg::PAGE_FURNITURE_POSITION_TOLERANCE;
    d["PAGE_FURNITURE_MAX_OCCURRENCES_PER_PAGE"] = reg::PAGE_FURNITURE_MAX_OCCURRENCES_PER_PAGE;
    d["PAGE_FURNITURE_MAX_TEXT_LENGTH"] = reg::PAGE_FURNITURE_MAX_TEXT_LENGTH;
    d["ELEMENT_COORDINATE_COUNT"] = reg::ELEMENT_COORDINATE_COUNT;
    d["PAGE_FURNITURE_IMAGE_SIZE_BUCKET"] = reg::PAGE_FURNITURE_IMAGE_SIZE_BUCKET;
    d["MIN_LIST_RUN"] = reg::MIN_LIST_RUN;
    d["MAX_MARKER_GAP"] = reg::MAX_MARKER_GAP;
    d["POINT_MARKER_KIND"] = std::string(reg::POINT_MARKER_KIND);
    d["ORDINAL_MARKER_KIND"] = std::string(reg::ORDINAL_MARKER_KIND);
    py::list tail, anchors, owned;
    // These lists keep the order in which the native collections iterate, again with text in place
    // of enum members.
    for (auto s : reg::DOCUMENT_TAIL_STRUCTURES) tail.append(std::string(reg::to_string(s)));
    for (auto s : reg::STRUCTURAL_ANCHOR_STRUCTURES) anchors.append(std::string(reg::to_string(s)));
    for (auto r : reg::OWNED_RELATION_TYPES) owned.append(std::string(reg::to_string(r)));
    d["DOCUMENT_TAIL_STRUCTURES"] = tail;
    d["STRUCTURAL_ANCHOR_STRUCTURES"] = anchors;
    d["OWNED_RELATION_TYPES"] = owned;
    return d;
  }>(m, "plain_constants");

  // Number reading and titles.
  def_function<[](const std::string& text) { return reg::parse_indonesian_part_number(text); }>(
      m, "parse_indonesian_part_number");
  m.attr("ORDINAL_PREFIX") = std::string(reg::ORDINAL_PREFIX);
  m.attr("TENS_WORD") = std::string(reg::TENS_WORD);
  m.attr("TEEN_WORD") = std::string(reg::TEEN_WORD);
  m.attr("TEEN_VALUE") = reg::TEEN_VALUE;
  // Taking Json and not a string lets values of other types through, so parse_roman_numeral itself
  // decides what they give. is_known_regulation_structure takes its value the same way.
  def_function<[](Json value) { return reg::parse_roman_numeral(value); }>(m, "parse_roman_numeral");
  def_function<[](const std::string& text) { return reg::is_meaningful_title(text); }>(m,
                                                                                       "is_meaningful_title");
  def_function<[](std::optional<std::string> inline_title) {
    // The view points into inline_title, a by-value parameter that outlives the call. None stays
    // nullopt and is not turned into an empty title.
    return reg::resolve_inline_title(inline_title ? std::optional<std::string_view>(*inline_title)
                                                  : std::nullopt);
  }>(m, "resolve_inline_title");
  def_function<[](Json value) { return reg::is_known_regulation_structure(value); }>(
      m, "is_known_regulation_structure");

  // Legacy amended-regulation key; its deprecation warnings go to `warnings`.
  def_function<[](Json metadata, const std::string& current_key, const std::string& legacy_key) {
    return reg::read_amends_regulations(metadata, current_key, legacy_key);
  }>(m, "read_amends_regulations");
  def_function<[](Json value, const std::string& operation) {
    return reg::coerce_to_id_list(value, operation);
  }>(m, "coerce_to_id_list");
  // The counts and the reported keys are functions and not constants because they can change while
  // the process runs; each call asks for the current state.
  def_function<[] { return reg::legacy_key_counts(); }>(m, "legacy_key_counts");
  def_function<[] { return reg::reported_legacy_keys(); }>(m, "reported_legacy_keys");
  def_constant(m, "_LEGACY_KEY_SUMMARY_INTERVAL", py::int_(reg::LEGACY_KEY_SUMMARY_INTERVAL));
  // Converted to a Python collection and then frozen, so importing code cannot alter the
  // milestones it sees.
  def_constant(m, "_LEGACY_KEY_SUMMARY_MILESTONES",
               py::frozenset(py::cast(reg::LEGACY_KEY_SUMMARY_MILESTONES)));
  // Installed while the module is being bound, so the handler is in place before Python can call
  // the legacy readers above.
  reg::set_deprecation_warning_handler([](const std::string& message) {
    // The native code may issue a warning from a stretch that runs without the GIL, so the handler
    // takes it before touching Python objects.
    with_gil([&] {
      // Level 1 attributes the warning to the Python frame that is running, as native code has no
      // frame of its own. If the warning filters turn DeprecationWarning into an error, this call
      // throws.
      imported("warnings").attr("warn")(message, imported("builtins").attr("DeprecationWarning"), 1);
    });
  });
}

}  // namespace vorn_tessary::py_bind
