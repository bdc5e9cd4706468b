/*
 * Takes the base router's answer and, when that names the PDF loader, replaces it with the
 * assessor's decision. An exception from the assessor is turned into a cloud decision by
 * fail_closed_to_azure, except for an interrupt, which goes on to the caller. Errors that already
 * carry a regulation code keep it; others are first wrapped as ROUTE_ASSESSOR_ERROR.
 */
#include "vorn_tessary/krv_router/id_regulation/id_regulation_loader_router.h"

#include <exception>
#include <utility>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/krv_router/id_regulation/id_regulation_chunker_router.h"
#include "vorn_tessary/model/loader_type.h"

namespace vorn_tessary::krv_router::id_regulation {

namespace reg = ::vorn_tessary::id_regulation;
using model::LoaderType;

namespace {

// What the router knows of a failed assessment: the facts a host gave for a
// failure of its own assessor, else those of the C++ error.
reg::CaughtError facts_of(std::exception_ptr error) {
  // Rethrowing is the way to get at the type behind the pointer. The empty catch-all lets other
  // errors go on to caught_error below, which reads the same pointer; without it they would leave
  // this function.
  try {
    std::rethrow_exception(error);
  } catch (const ForeignAssessorFailure& failure) {
    return failure.facts();
  } catch (...) {
  }
  return reg::caught_error(error);
}

}  // namespace

// A null assessor is replaced here, so route can use assessor_ without a check.
IDRegulationLoaderRouter::IDRegulationLoaderRouter(std::shared_ptr<IDRegulationRouteAssessor> assessor,
                                                   std::optional<RouteAssessorConfig> config)
    : LoaderRouter("IDRegulationLoaderRouter"),
      assessor_(assessor ? std::move(assessor)
                         : std::make_shared<IDRegulationRouteAssessor>(nullptr, config)) {}

Json IDRegulationLoaderRouter::route(const Json& source, const Json& options) {
  Json result = LoaderRouter::route(source, options);
  const Json& type = result[std::string(model::LOADER_TYPE_KEY)];
  if (!type.is_string() || type.get_ref<const std::string&>() != to_string(LoaderType::PDF_LOADER))
    return result;
  const std::string& path = source.get_ref<const std::string&>();
  std::optional<RouteAssessment> assessment;
  try {
    assessment = assessor_->assess(path);
  } catch (reg::IDRegulationBaseError& error) {
    // Passed as already logged, so that the router does not report the same failure a second time.
    return fail_closed_to_azure(error, std::nullopt, true);
  } catch (...) {
    std::exception_ptr caught_ptr = std::current_exception();
    // Must come before the wrapping below, or an interrupt would end up as a cloud route.
    rethrow_if_interrupt(caught_ptr);
    const reg::CaughtError caught = facts_of(caught_ptr);
    Json context = Json::object();
    context["stage"] = "loader_router";
    context["operation"] = "assess";
    // The context becomes part of the answer, so the source goes in as a digest and not as its
    // path.
    context["sourceDigest"] = reg::digest_source(path);
    context["exceptionType"] = caught.type_name;
    auto error =
        reg::make_id_regulation_error(reg::IDRegulationErrorCode::ROUTE_ASSESSOR_ERROR, std::nullopt,
                                      {.context = std::move(context),
                                       .retryable = reg::classify_route_load_exception(caught).second,
                                       .exc = caught});
    return fail_closed_to_azure(*error, std::nullopt, false, reg::ExcInfo::of(caught));
  }
  Json out = Json::object();
  out[std::string(model::LOADER_TYPE_KEY)] = assessment->decision.route;
  out[std::string(ROUTE_DECISION_KEY)] = assessment->decision.to_dict();
  return out;
}

Json IDRegulationLoaderRouter::fail_closed_to_azure(reg::IDRegulationBaseError& error,
                                                    const std::optional<std::string>& detail,
                                                    bool already_logged, const reg::ExcInfo& exc_info) {
  if (already_logged) {
    // Read before the record call, so that it tells what the assessor had done. If the error was
    // recorded then, the line below is what reports the fall-back.
    const bool previously_recorded = error.recorded();
    reg::record_id_regulation_failure(
        error, {.logger = &logger_, .level = vorn_core::kInfo, .detail = "falling back to Azure"});
    if (previously_recorded) {
      logger_.log(vorn_core::kInfo, "Falling back to Azure (code=%s reference_id=%s)",
                  Json::array({error.code(), error.reference_id()}), nullptr,
                  reg::build_log_kwargs(error.reference_id(), Json{{"error_code", error.code()}})["extra"]);
    }
  } else {
    reg::record_id_regulation_failure(
        error, {.logger = &logger_, .level = vorn_core::kWarning, .detail = detail, .exc_info = exc_info});
  }
  // Stays in force when the code has no mapping or maps to a text that is no RouteReason.
  // CHUNKER_ROUTE_LOAD_FAILED ends here as "assessor_error", while ROUTE_IS_AMENDMENT becomes
  // "is_amendment".
  std::string reason(to_string(RouteReason::ASSESSOR_ERROR));
  try {
    const std::string mapped = reg::map_error_code_to_route_reason(std::string_view(error.code()));
    if (from_text<RouteReason>(mapped)) reason = mapped;
  } catch (const KeyError&) {
  } catch (const ValueError&) {
  }
  RouteDecision decision{std::string(to_string(LoaderType::ID_REGULATION_CLOUD_PDF_LOADER)), {reason}};
  Json payload = decision.to_dict();
  payload["error"] = error.to_dict();
  Json out = Json::object();
  out[std::string(model::LOADER_TYPE_KEY)] = decision.route;
  out[std::string(ROUTE_DECISION_KEY)] = std::move(payload);
  return out;
}

}  // namespace vorn_tessary::krv_router::id_regulation
