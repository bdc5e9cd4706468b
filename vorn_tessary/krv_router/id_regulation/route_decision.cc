/*
 * Turns a route decision into its dictionary form, working out the error codes from the reasons on
 * each call instead of storing them.
 */
#include "vorn_tessary/krv_router/id_regulation/route_decision.h"

#include "vorn_tessary/utils/id_regulation/errors.h"

namespace vorn_tessary::krv_router::id_regulation {

Json RouteDecision::to_dict() const {
  Json out = Json::object();
  out["route"] = route;
  out["reasons"] = reasons;
  out["metrics"] = metrics;
  out["codes"] = ::vorn_tessary::id_regulation::map_route_reasons_to_error_codes(reasons);
  return out;
}

}  // namespace vorn_tessary::krv_router::id_regulation
