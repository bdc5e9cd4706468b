// vorn_tessary.loader.xlsx: the workbook loader and its extensions.
#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "vorn_tessary/loader/xlsx/xlsx_workbook_loader.h"

namespace vorn_tessary::py_bind {
namespace {

namespace loader_xlsx_family {
using namespace loader;
using namespace loader::xlsx;
#include "python/bind/declaration_family.inc"
}  // namespace loader_xlsx_family

}  // namespace

void bind_loader_xlsx(py::module_& m) {
  loader_xlsx_family::bind_family<"loader_xlsx">(m);
  // The Python list is a snapshot built once at binding time; appending to it in Python does not
  // extend the native XLSX_VARIANTS.
  py::list variants;
  for (const std::string& v : loader::xlsx::XLSX_VARIANTS) variants.append(v);
  m.attr("XLSX_VARIANTS") = variants;
  // Getter and setter are the native functions themselves, so unlike the list above no copy of the
  // limit is held on the Python side that could go stale.
  m.def("max_sheet_cells", &loader::xlsx::max_sheet_cells,
        "The largest grid (rows times columns from A1) a sheet may ask for; 5,000,000 unless set.");
  m.def("set_max_sheet_cells", &loader::xlsx::set_max_sheet_cells, py::arg("cells"),
        "Sets the largest grid a sheet may ask for; a sheet past it raises InvalidFileError. "
        "Process-wide: set it before loading.");
}

}  // namespace vorn_tessary::py_bind
