// vorn_tessary.loader.csv: the delimited-text loader and its extensions.
#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "vorn_tessary/loader/csv/pandas_loader.h"

namespace vorn_tessary::py_bind {
namespace {

namespace loader_csv_family {
using namespace loader;
using namespace loader::csv;
#include "python/bind/declaration_family.inc"
}  // namespace loader_csv_family

}  // namespace

void bind_loader_csv(py::module_& m) {
  loader_csv_family::bind_family<"loader_csv">(m);
  py::list variants;
  // The strings are copied into a Python list while the module is being set up. Editing that list
  // from Python does not change the native CSV_VARIANTS.
  for (const std::string& v : loader::csv::CSV_VARIANTS) variants.append(v);
  m.attr("CSV_VARIANTS") = variants;
}

}  // namespace vorn_tessary::py_bind
