/*
 * Loads and parses one regulation PDF, then decides from the parsed elements whether it takes the
 * local or the cloud route. assess() builds a JSON list from the loader's records once the parser
 * has run over them, and evaluate() judges that list gate by gate, the earliest gate that fires
 * naming the reasons. Legislation type, amendment flag, title and subject come from one chosen
 * element's metadata, while structural signals, corruption and article numbers are judged over the
 * whole list. These steps change no member; results pass through arguments and return values.
 * Failures that assess() converts go through fail(), which records before it throws.
 */
#include "vorn_tessary/krv_router/id_regulation/id_regulation_route_assessor.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/krv_router/id_regulation/id_regulation_corruption_checker.h"
#include "vorn_tessary/krv_router/id_regulation/whole_number.h"
#include "vorn_tessary/model/loader_type.h"
#include "vorn_tessary/utils/id_regulation/constants.h"
#include "vorn_tessary/utils/id_regulation/errors.h"
#include "vorn_tessary/utils/regex.h"

namespace vorn_tessary::krv_router::id_regulation {

namespace reg = ::vorn_tessary::id_regulation;
using Key = reg::RegulationParserMetadataKey;
using model::LoaderType;
using reg::RegulationStructure;

namespace {

// The logger is a function-local static because fail() hands out its address, which must stay
// valid after this call returns.
const vorn_core::Logger& module_logger() {
  static const vorn_core::Logger log = vorn_core::LoggerManager().get_logger(
      "vorn_tessary.krv_router.id_regulation.id_regulation_route_assessor");
  return log;
}

std::string key(Key k) { return std::string(to_string(k)); }

// The element's "metadata"; KeyError without one, TypeError when it is no map.
const Json& metadata_of(const Json& element) {
  if (!element.is_object())
    throw TypeError(std::string("'") + py_type_name(element) + "' object is not subscriptable");
  auto it = element.find("metadata");
  if (it == element.end()) throw KeyError("metadata");
  // Metadata that is present but no map, null included, ends here with an AttributeError; the
  // TypeError above is for an element that is itself no map.
  if (!it->is_object())
    throw AttributeError(std::string("'") + py_type_name(*it) + "' object has no attribute 'get'");
  return *it;
}

// A missing key and an explicit null give the same result, so callers need only one null test.
Json value_or_null(const Json& map, const std::string& k) {
  auto it = map.find(k);
  return it == map.end() ? Json(nullptr) : *it;
}

bool is_structural_signal(const Json& structure) {
  if (!structure.is_string()) return false;
  const std::string& s = structure.get_ref<const std::string&>();
  for (RegulationStructure tag : structural_signal_structures())
    if (s == to_string(tag)) return true;
  return false;
}

// Only null and the exact text "UNKNOWN" count as unresolved; any other value, even an empty text,
// passes as a resolved type.
bool is_unresolved(const Json& legislation_type) {
  return legislation_type.is_null() ||
         (legislation_type.is_string() && legislation_type.get_ref<const std::string&>() == "UNKNOWN");
}

std::string cloud() { return std::string(to_string(LoaderType::ID_REGULATION_CLOUD_PDF_LOADER)); }
std::string reason(RouteReason r) { return std::string(to_string(r)); }

// The typed error of a failed assessment step, recorded, then thrown.
[[noreturn]] void fail(reg::IDRegulationErrorCode code, const char* operation, const std::string& source,
                       std::exception_ptr caught_ptr, std::optional<bool> retryable, int level) {
  const reg::CaughtError caught = reg::caught_error(caught_ptr);
  // Without a caller's verdict the exception's own classification decides whether a retry makes
  // sense. assess() leaves it open for load and parse failures but passes false for gate failures.
  if (!retryable) retryable = reg::classify_route_load_exception(caught).second;
  Json context = Json::object();
  context["stage"] = "route_assessor";
  context["operation"] = operation;
  // The source enters the context only as a digest, which keeps the path itself out of the error
  // and its record.
  context["sourceDigest"] = reg::digest_source(source);
  context["exceptionType"] = caught.type_name;
  auto error = reg::make_id_regulation_error(
      code, std::nullopt, {.context = std::move(context), .retryable = retryable, .exc = caught});
  reg::record_id_regulation_failure(
      *error, {.logger = &module_logger(), .level = level, .exc_info = reg::ExcInfo::of(caught)});
  // The cause has to be attached before raise(), since nothing after that call runs.
  error->set_cause(caught_ptr);
  error->raise();
  __builtin_unreachable();  // raise() throws; GCC does not follow the virtual call
}

}  // namespace

IDRegulationRouteAssessor::IDRegulationRouteAssessor(std::shared_ptr<loader::BaseLoader> mupdf_loader,
                                                     std::optional<RouteAssessorConfig> config)
    : mupdf_loader_(mupdf_loader ? std::move(mupdf_loader) : std::make_shared<loader::pdf::MuPDFLoader>()),
      pipeline_loader_(std::make_shared<loader::PipelineLoader>()),
      parser_(std::make_shared<parser::id_regulation::IDRegulationParser>()),
      config_(config.value_or(RouteAssessorConfig{})) {
  // Uses the member, not the parameter: a loader given by the caller has already been moved out of
  // the parameter.
  pipeline_loader_->add_loader(mupdf_loader_);
}

IDRegulationRouteAssessor::~IDRegulationRouteAssessor() = default;

RouteAssessment IDRegulationRouteAssessor::assess(const std::string& source) const {
  // Declared outside both try blocks because the gates read it and the result then takes it over.
  Json parsed = Json::array();
  try {
    model::ElementList records = pipeline_loader_->load(source, Json::object()).element_records();
    // The parser's return value is not used: its results are read from the same records below, so
    // to_dict() must run after this call.
    parser_->parse_records(records, Json::object(), {});
    auto& items = parsed.get_ref<Json::array_t&>();
    items.reserve(records.size());
    for (const model::Element& e : records) items.push_back(e.to_dict());
  } catch (const reg::IDRegulationBaseError&) {
    // Passing a regulation error through unchanged keeps it from being wrapped and recorded a
    // second time.
    throw;  // recorded by its raiser
  } catch (...) {
    // Must come before fail(), which would otherwise turn an interrupt into an ordinary assessment
    // error.
    rethrow_if_interrupt(std::current_exception());
    fail(reg::IDRegulationErrorCode::ROUTE_ASSESSOR_ERROR, "assess", source, std::current_exception(),
         std::nullopt, vorn_core::kWarning);
  }
  RouteDecision decision;
  // A separate try gives gate failures their own code, operation name and log level. Unlike the
  // load step it has no pass-through for regulation errors: everything but an interrupt is
  // converted.
  try {
    decision = evaluate(parsed);
  } catch (...) {
    rethrow_if_interrupt(std::current_exception());
    fail(reg::IDRegulationErrorCode::ROUTE_GATE_EVALUATION_FAILED, "evaluate_gates", source,
         std::current_exception(), false, vorn_core::kError);
  }
  return RouteAssessment{std::move(decision), std::move(parsed)};
}

RouteDecision IDRegulationRouteAssessor::evaluate(const Json& parsed) const {
  const std::string structure_key = key(Key::STRUCTURE);
  int64_t signals = 0;
  // The loop visits every element without an early exit, so one malformed element anywhere makes
  // the whole evaluation throw before any gate has decided.
  for (const Json& element : parsed)
    signals += is_structural_signal(value_or_null(metadata_of(element), structure_key));
  if (signals == 0)
    return {cloud(), {reason(RouteReason::NO_STRUCTURAL_SIGNAL)}, Json{{"structural_signal_count", 0}}};

  // Type, amendment flag, title and subject are all read from this one element. An amendment flag
  // that sits only on another element has no effect.
  const Json first = get_first_resolved_element_metadata(parsed);
  const Json legislation_type = value_or_null(first, key(Key::LEGISLATION_TYPE));
  Json metrics = Json::object();
  metrics["structural_signal_count"] = signals;
  metrics["legislation_type"] = legislation_type;
  if (is_unresolved(legislation_type))
    return {cloud(), {reason(RouteReason::LEGISLATION_TYPE_UNKNOWN)}, metrics};
  // Truthiness follows Python's rules, so a text such as "yes" fires the gate, while an absent
  // flag reads as null and does not.
  if (py_truthy(value_or_null(first, key(Key::IS_AMENDMENT)))) {
    metrics["is_amendment"] = true;
    return {cloud(), {reason(RouteReason::IS_AMENDMENT)}, metrics};
  }
  return evaluate_corruption_checks(parsed, first, signals, legislation_type, false);
}

Json IDRegulationRouteAssessor::get_first_resolved_element_metadata(const Json& parsed) {
  const std::string type_key = key(Key::LEGISLATION_TYPE);
  for (const Json& element : parsed) {
    const Json& metadata = metadata_of(element);
    if (!is_unresolved(value_or_null(metadata, type_key))) return metadata;
  }
  // With no resolved type anywhere the first element stands in; its type is then unresolved too,
  // which makes evaluate() stop at the legislation gate.
  return parsed.empty() ? Json::object() : metadata_of(parsed.front());
}

RouteDecision IDRegulationRouteAssessor::evaluate_corruption_checks(const Json& parsed,
                                                                    const Json& first_resolved_element,
                                                                    int64_t structural_signal_count,
                                                                    const Json& legislation_type,
                                                                    bool is_amendment) const {
  // An absent or null value becomes nullopt, but a value of another type throws, which assess()
  // reports as a gate evaluation failure.
  auto text_or_null = [&](Key k) -> std::optional<std::string> {
    const Json v = value_or_null(first_resolved_element, key(k));
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) throw TypeError(std::string("expected string or None, got ") + py_type_name(v));
    return v.get<std::string>();
  };
  const std::optional<std::string> title = text_or_null(Key::TITLE);
  const std::optional<std::string> about = text_or_null(Key::ABOUT);
  const Json findings = find_corruption(parsed, title, about);
  int64_t score = 0;
  Json by_check = Json::object();
  std::vector<std::string> reasons;
  // Each check gets a count, even zero, but only checks with findings give a reason. Two checks
  // with 2 and 1 findings make a score of 3 and two reasons, in the order of the findings map.
  for (const auto& [check, list] : findings.items()) {
    by_check[check] = list.size();
    score += static_cast<int64_t>(list.size());
    if (!list.empty()) reasons.push_back(std::string(CORRUPTION_REASON_PREFIX) + check);
  }
  // Computed even when corruption already settles the route, so the metrics carry the gaps in
  // either case.
  Json gaps = get_article_number_gaps(parsed);
  Json metrics = Json::object();
  metrics["structural_signal_count"] = structural_signal_count;
  metrics["legislation_type"] = legislation_type;
  metrics["corruption_score"] = score;
  metrics["corruption_findings_by_check"] = std::move(by_check);
  metrics["is_amendment"] = is_amendment;
  // Must be read before the gaps are moved into the metrics on the next line.
  const bool has_gaps = !gaps.empty();
  metrics["article_number_gaps"] = std::move(gaps);
  // Corruption is tested before gaps: a document with both reports only the corruption reasons,
  // and its gaps show up in the metrics alone.
  if (score != 0) return {cloud(), std::move(reasons), std::move(metrics)};
  if (has_gaps) return {cloud(), {reason(RouteReason::ARTICLE_NUMBER_GAPS)}, std::move(metrics)};
  return {std::string(to_string(LoaderType::ID_REGULATION_LOCAL_PDF_LOADER)), {}, std::move(metrics)};
}

// Built once on first use and shared afterwards. Because the annex header is left out, a document
// whose only structure is an annex counts as having no signal.
const std::vector<RegulationStructure>& structural_signal_structures() {
  static const std::vector<RegulationStructure> tags = [] {
    std::vector<RegulationStructure> out;
    for (RegulationStructure tag : reg::STRUCTURAL_ANCHOR_STRUCTURES)
      if (tag != RegulationStructure::ANNEX_HEADER) out.push_back(tag);
    return out;
  }();
  return tags;
}

const re::Pattern& leading_int_re() {
  static const re::Pattern p(R"(^\d+)");
  return p;
}

Json IDRegulationRouteAssessor::get_article_number_gaps(const Json& parsed) const {
  const std::string structure_key = key(Key::STRUCTURE);
  const std::string number_key = key(Key::ARTICLE_NUMBER);
  const std::string article_header(to_string(RegulationStructure::ARTICLE_HEADER));
  std::vector<WholeNumber> numbers;
  for (const Json& element : parsed) {
    const Json& metadata = metadata_of(element);
    const Json structure = value_or_null(metadata, structure_key);
    if (!structure.is_string() || structure.get_ref<const std::string&>() != article_header) continue;
    const Json value = value_or_null(metadata, number_key);
    if (value.is_null()) continue;
    // Converting to text first lets the number 7 and the text "7" take the same path; "6A" then
    // yields 6, and "IV" has no leading digits and is dropped.
    const std::string text = py_str(value);
    auto m = leading_int_re().match(text);
    if (!m) continue;
    if (auto n = read_whole_number(Json(m->group(0)))) numbers.push_back(std::move(*n));
  }
  auto less = [](const WholeNumber& a, const WholeNumber& b) { return WholeNumber::compare(a, b) < 0; };
  auto same = [](const WholeNumber& a, const WholeNumber& b) { return WholeNumber::compare(a, b) == 0; };
  std::sort(numbers.begin(), numbers.end(), less);
  // unique() removes only neighbours, so it depends on the sort above. Without this step repeated
  // headers would lengthen runs and inflate the trusted count.
  numbers.erase(std::unique(numbers.begin(), numbers.end(), same), numbers.end());
  Json out = Json::array();
  // The first run below starts as {0, 1}, which presumes at least one number.
  if (numbers.empty()) return out;

  // Runs of numbers no more than max_article_step apart.
  auto within_step = [&](const WholeNumber& a, const WholeNumber& b) {
    // A distance too large for 64 bits gives no value and so counts as too far apart, which splits
    // the run.
    const std::optional<int64_t> d = WholeNumber::difference(a, b).to_int64();
    return d && *d <= config_.max_article_step;
  };
  std::vector<std::pair<size_t, size_t>> runs = {{0, 1}};  // [begin, end) into numbers
  for (size_t i = 1; i < numbers.size(); ++i) {
    if (within_step(numbers[i - 1], numbers[i])) {
      runs.back().second = i + 1;
    } else {
      runs.push_back({i, i + 1});
    }
  }
  size_t trusted = 0;
  std::optional<size_t> lowest, highest;  // indexes of the trusted span's ends
  for (const auto& [begin, end] : runs) {
    // Skipping short runs drops strays: in 1, 2, 3, 5, 6, 9, 40 the first six form one run, and 40
    // stands alone and is not trusted.
    if (static_cast<int64_t>(end - begin) < config_.min_trusted_run_length) continue;
    trusted += end - begin;
    if (!lowest) lowest = begin;
    highest = end - 1;
  }
  // The trusted numbers must be more than half of all distinct ones; 3 of 6 abstains, 4 of 7 goes
  // on. With nothing trusted the second condition always holds, so lowest and highest are set
  // whenever the code gets past here.
  if (static_cast<int64_t>(trusted) < config_.min_trusted_set_size ||
      static_cast<double>(numbers.size()) / 2.0 >= static_cast<double>(trusted))
    return out;
  // Walks every number between the trusted ends, including untrusted ones in between, so a stray
  // inside the span is not itself listed as missing.
  for (size_t i = *lowest; i < *highest && out.size() < MAX_MISSING_ARTICLE_NUMBERS; ++i) {
    // Only the room left in the list is requested, so a huge hole cannot build a huge list.
    for (Json& n : numbers_between(numbers[i], numbers[i + 1], MAX_MISSING_ARTICLE_NUMBERS - out.size()))
      out.push_back(std::move(n));
  }
  return out;
}

}  // namespace vorn_tessary::krv_router::id_regulation
