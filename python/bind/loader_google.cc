// vorn_tessary.loader.google: the Google Docs JSON loader.
#include "python/bind/binding.h"
#include "python/bind/declaration.h"

namespace vorn_tessary::py_bind {
namespace {

namespace loader_google_family {
using namespace loader;
using namespace loader::google;
#include "python/bind/declaration_family.inc"
}  // namespace loader_google_family

}  // namespace

void bind_loader_google(py::module_& m) {
  loader_google_family::bind_family<"loader_google">(m);
  // Read from a default-constructed ImageFetchLimits, with any fraction cut off by the cast. This
  // and the three strings below are copies made at binding time, so setting them from Python
  // leaves the native values unchanged.
  m.attr("_REQUEST_TIMEOUT_SECONDS") = static_cast<int>(loader::google::ImageFetchLimits{}.timeout_seconds);
  m.attr("_SHEETS_CHART_BASE_URL") = std::string(loader::google::kSheetsChartBaseUrl);
  m.attr("_DEFAULT_NAMED_STYLE") = std::string(loader::google::kDefaultNamedStyle);
  m.attr("_PLACEHOLDER_EQUATION") = std::string(loader::google::kPlaceholderEquation);
}

}  // namespace vorn_tessary::py_bind
