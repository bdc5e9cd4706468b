// IDRegulationChunkerRouter: chooses the chunker for parsed elements. A
// document whose first element carries a non-empty "regulation_id" goes to
// the regulation chunker; anything else, including input that cannot be
// loaded, goes to the uncategorized chunker with a route-decision record
// naming the reason (and, after a load failure, the recorded error).
//   IDRegulationChunkerRouter router;
//   Json answer = router.route("parsed.json", Json::object());
//   answer["chunker_type"]  // "id_regulation_chunker" or "uncategorized"
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/krv_router/base_krv_router.h"
#include "vorn_tessary/model/chunker_type.h"

namespace vorn_tessary::krv_router::id_regulation {

inline constexpr std::string_view ROUTE_DECISION_KEY = "route_decision";

class IDRegulationChunkerRouter : public BaseKRVRouter {
 public:
  IDRegulationChunkerRouter();

  // `source`: the path of a UTF-8 JSON file of element dictionaries, or the
  // element dictionaries themselves. `options` is ignored. Never fails for a
  // document problem; an interrupt passes.
  Json route(const Json& source, const Json& options) override;

  // {"chunker_type", "reasons", "codes"} and "error" only when given.
  static Json build_route_decision(model::ChunkerType chunker_type, const std::vector<std::string>& reasons,
                                   const std::optional<Json>& error = std::nullopt);

  const vorn_core::Logger& logger() const { return logger_; }

 protected:
  // For a derived class: logs under `logger_name`.
  explicit IDRegulationChunkerRouter(const std::string& logger_name);

 private:
  vorn_core::Logger logger_;
};

}  // namespace vorn_tessary::krv_router::id_regulation
