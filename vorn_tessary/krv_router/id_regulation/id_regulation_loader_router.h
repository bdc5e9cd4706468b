// IDRegulationLoaderRouter: routes as LoaderRouter; a PDF is assessed and
// answered with one of the two regulation loaders (local or cloud) and the
// decision record. Fail-closed: any failure of the assessment selects the
// cloud loader, with a decision naming the failure and its public error.
//   IDRegulationLoaderRouter router;
//   Json answer = router.route("uu_11_2020.pdf", Json::object());
//   answer["loader_type"]     // "id_regulation_local_pdf_loader" or the cloud loader
//   answer["route_decision"]  // {"route", "reasons", "metrics", "codes"[, "error"]}
// Each failure is recorded once (the assessor's own at their level, this
// router's fall-back at info). An interrupt passes. Threads may share a
// router when they may share its assessor.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "vorn_tessary/krv_router/id_regulation/id_regulation_route_assessor.h"
#include "vorn_tessary/krv_router/loader_router.h"
#include "vorn_tessary/utils/id_regulation/errors.h"

namespace vorn_tessary::krv_router::id_regulation {

class IDRegulationLoaderRouter : public LoaderRouter {
 public:
  // `assessor` wins over `config`; without one, an assessor of `config`'s
  // thresholds (or the defaults).
  explicit IDRegulationLoaderRouter(std::shared_ptr<IDRegulationRouteAssessor> assessor = nullptr,
                                    std::optional<RouteAssessorConfig> config = std::nullopt);

  // The base router's own answer unless its type is "pdf_loader" (after
  // the call's overrides); for a PDF {"loader_type", "route_decision"}.
  Json route(const Json& source, const Json& options) override;

  // Records `error` and answers the cloud route with a decision whose one
  // reason is the error code's route reason ("assessor_error" when it has
  // none) and whose "error" is the error's public form. `already_logged`:
  // the assessor recorded it; it is then recorded at info (once) with the
  // detail "falling back to Azure", or a fall-back line is written when it
  // was recorded before.
  Json fail_closed_to_azure(::vorn_tessary::id_regulation::IDRegulationBaseError& error,
                            const std::optional<std::string>& detail = std::nullopt,
                            bool already_logged = false,
                            const ::vorn_tessary::id_regulation::ExcInfo& exc_info = {});

  const std::shared_ptr<IDRegulationRouteAssessor>& assessor() const { return assessor_; }
  std::string class_name() const override { return "IDRegulationLoaderRouter"; }

 private:
  std::shared_ptr<IDRegulationRouteAssessor> assessor_;
};

}  // namespace vorn_tessary::krv_router::id_regulation
