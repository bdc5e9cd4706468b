// IDRegulationRouteAssessor: whether a regulation PDF can be read by the
// local pipeline (MuPDF text pass, then the regulation parser) or must go to
// the cloud loader. It loads and parses the PDF once and runs five gates,
// cheapest first; the first that fires decides the cloud route:
//   1 no structural tag at all, 2 legislation type unresolved, 3 an
//   amendment, 4 any corruption check's finding, 5 interior holes in the
//   article numbers.
//   IDRegulationRouteAssessor assessor;
//   RouteAssessment a = assessor.assess("uu_11_2020.pdf");
//   a.decision.route  // "id_regulation_local_pdf_loader" or the cloud loader
// Every failure is a regulation error: RouteAssessorErrorError for a load or
// parse failure, RouteGateEvaluationFailedError for one while the gates run,
// each recorded once; neither the path nor document text reaches a log
// line or an error (only the path's digest). An interrupt passes. Holds
// only its loaders, parser and thresholds: threads may share one.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/krv_router/id_regulation/route_decision.h"
#include "vorn_tessary/loader/pdf/mupdf_loader.h"
#include "vorn_tessary/loader/pipeline_loader.h"
#include "vorn_tessary/parser/id_regulation/id_regulation_parser.h"
#include "vorn_tessary/utils/id_regulation/errors.h"
#include "vorn_tessary/utils/regex.h"

namespace vorn_tessary::krv_router::id_regulation {

// Thresholds of the article-number gap test.
struct RouteAssessorConfig {
  // Largest step between consecutive distinct numbers within one run.
  int64_t max_article_step = 5;
  // Runs at least this long are trusted.
  int64_t min_trusted_run_length = 2;
  // Fewer trusted numbers than this: the test abstains.
  int64_t min_trusted_set_size = 3;
  bool operator==(const RouteAssessorConfig&) const = default;
};

// The most missing article numbers one gap list holds.
inline constexpr size_t MAX_MISSING_ARTICLE_NUMBERS = 1000;

// The structure tags whose elements count as structural signals: the
// structural anchors but for the annex header.
const std::vector<::vorn_tessary::id_regulation::RegulationStructure>& structural_signal_structures();
// "^\d+": the leading digits of an article number.
const re::Pattern& leading_int_re();

struct RouteAssessment {
  RouteDecision decision;
  // The parser's output the decision was computed from (element dictionaries).
  Json parsed_elements;
};

// A failure of an assessor written outside this library (a host's own),
// carrying the facts its host read from the error: the loader router
// classifies it by these rather than by its C++ type.
class ForeignAssessorFailure : public std::runtime_error {
 public:
  explicit ForeignAssessorFailure(::vorn_tessary::id_regulation::CaughtError facts)
      : std::runtime_error(facts.message), facts_(std::move(facts)) {}
  const ::vorn_tessary::id_regulation::CaughtError& facts() const { return facts_; }

 private:
  ::vorn_tessary::id_regulation::CaughtError facts_;
};

class IDRegulationRouteAssessor {
 public:
  // Without a loader: a MuPDFLoader rendering text-less pages as images at
  // 150 DPI. A given loader stands in the MuPDF loader's place (a host's
  // MuPDFLoader subclass, through its adapter). Opens no file.
  explicit IDRegulationRouteAssessor(std::shared_ptr<loader::BaseLoader> mupdf_loader = nullptr,
                                     std::optional<RouteAssessorConfig> config = std::nullopt);
  virtual ~IDRegulationRouteAssessor();

  // A derived assessor may throw anything: the loader router fails closed
  // on every failure but an interrupt.
  virtual RouteAssessment assess(const std::string& source) const;

  // The five gates over parsed element dictionaries.
  RouteDecision evaluate(const Json& parsed) const;
  // The metadata of the first element whose legislation type is resolved;
  // else the first element's; {} for no elements.
  static Json get_first_resolved_element_metadata(const Json& parsed);
  // Gates 4 and 5 and the local route, with the six gate metrics.
  RouteDecision evaluate_corruption_checks(const Json& parsed, const Json& first_resolved_element,
                                           int64_t structural_signal_count, const Json& legislation_type,
                                           bool is_amendment) const;
  // Missing interior article numbers, ascending (integers; beyond 64 bits
  // as big integers), at most MAX_MISSING_ARTICLE_NUMBERS; [] when the
  // test abstains.
  Json get_article_number_gaps(const Json& parsed) const;

  const RouteAssessorConfig& config() const { return config_; }
  const std::shared_ptr<loader::BaseLoader>& mupdf_loader() const { return mupdf_loader_; }

 private:
  std::shared_ptr<loader::BaseLoader> mupdf_loader_;
  std::shared_ptr<loader::PipelineLoader> pipeline_loader_;
  std::shared_ptr<parser::id_regulation::IDRegulationParser> parser_;
  RouteAssessorConfig config_;
};

}  // namespace vorn_tessary::krv_router::id_regulation
