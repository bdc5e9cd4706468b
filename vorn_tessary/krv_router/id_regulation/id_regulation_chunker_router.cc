/*
 * Turns a path or in-memory JSON into a list of elements, looks at the first one only, and answers
 * with a chunker type and a record of why it was chosen. Loading happens inside one try block, so
 * a document failure becomes an uncategorized answer carrying the recorded error instead of an
 * exception. Each outcome goes through build_route_decision and then answer, which puts the
 * chunker type in the outer object as well as in the record. The logger is the only state and is
 * used just for load failures.
 */
#include "vorn_tessary/krv_router/id_regulation/id_regulation_chunker_router.h"

#include <exception>
#include <utility>

#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/utils/file_utils.h"
#include "vorn_tessary/utils/id_regulation/errors.h"

namespace vorn_tessary::krv_router::id_regulation {

namespace reg = ::vorn_tessary::id_regulation;
using model::ChunkerType;

namespace {

constexpr std::string_view CHUNKER_TYPE_KEY = "chunker_type";

// Python truthiness decides, so an id of "", 0 or null counts the same as a missing key. An empty
// list or a first element without metadata returns false before either is read.
bool first_is_regulation(const std::vector<model::Element>& elements) {
  if (elements.empty() || !elements.front().metadata) return false;
  const Json* id = elements.front().metadata->find("regulation_id");
  return id != nullptr && py_truthy(*id);
}

Json answer(ChunkerType type, Json decision) {
  Json out = Json::object();
  out[std::string(CHUNKER_TYPE_KEY)] = std::string(vorn_tessary::to_string(type));
  out[std::string(ROUTE_DECISION_KEY)] = std::move(decision);
  return out;
}

}  // namespace

IDRegulationChunkerRouter::IDRegulationChunkerRouter()
    : IDRegulationChunkerRouter("IDRegulationChunkerRouter") {}

IDRegulationChunkerRouter::IDRegulationChunkerRouter(const std::string& logger_name)
    : logger_(vorn_core::LoggerManager().get_logger(logger_name)) {}

// The codes are derived from the reasons here, so the two lists cannot disagree. The regulation
// answer passes no reasons.
Json IDRegulationChunkerRouter::build_route_decision(ChunkerType chunker_type,
                                                     const std::vector<std::string>& reasons,
                                                     const std::optional<Json>& error) {
  Json record = Json::object();
  record[std::string(CHUNKER_TYPE_KEY)] = std::string(vorn_tessary::to_string(chunker_type));
  record["reasons"] = reasons;
  record["codes"] = reg::map_route_reasons_to_error_codes(reasons);
  if (error) record["error"] = *error;
  return record;
}

Json IDRegulationChunkerRouter::route(const Json& source, const Json& /*options*/) {
  const bool from_path = source.is_string();
  std::vector<model::Element> elements;
  try {
    elements = from_path ? loaded_elements_of(read_json_file(source.get_ref<const std::string&>()))
                         : loaded_elements_of(source);
  } catch (...) {
    reg::CaughtError caught = reg::caught_error(std::current_exception());
    // An interrupt must leave before anything is recorded, or a cancelled run would be answered as
    // a bad document.
    if (caught.is_interrupt) throw;
    auto [code, retryable] = reg::classify_route_load_exception(caught);
    Json context = Json::object();
    context["stage"] = "chunker_router";
    context["operation"] = "route";
    context["exceptionType"] = caught.type_name;
    // Only a digest of the path enters the context. Elements passed in memory have no path, so the
    // key is left out.
    if (from_path) context["sourceDigest"] = reg::digest_source(source.get_ref<const std::string&>());
    auto error = reg::make_id_regulation_error(
        code, std::nullopt, {.context = std::move(context), .retryable = retryable, .exc = caught});
    // The error recorded here is the one serialised into the answer below, so both describe the
    // same occurrence.
    reg::record_id_regulation_failure(*error, {.logger = &logger_, .exc_info = reg::ExcInfo::of(caught)});
    return answer(ChunkerType::UNCATEGORIZED,
                  build_route_decision(ChunkerType::UNCATEGORIZED,
                                       {reg::map_error_code_to_route_reason(code)}, error->to_dict()));
  }
  if (!first_is_regulation(elements)) {
    return answer(ChunkerType::UNCATEGORIZED,
                  build_route_decision(ChunkerType::UNCATEGORIZED,
                                       {std::string(reg::CHUNKER_ROUTE_REASON_NOT_REGULATION)}));
  }
  return answer(ChunkerType::ID_REGULATION_CHUNKER,
                build_route_decision(ChunkerType::ID_REGULATION_CHUNKER, {}));
}

}  // namespace vorn_tessary::krv_router::id_regulation
