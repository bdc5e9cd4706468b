// vorn_tessary._native.table_render: tables as pandas and PyYAML write them,
// for the benchmarks and Python-side checks.
#include "vorn_tessary/utils/table_render.h"

#include "python/bind/binding.h"

namespace vorn_tessary::py_bind {
namespace {

// Copies the rows into native values, so the grid no longer depends on the Python objects; a row
// that does not convert raises here.
table_render::Grid grid_of(py::handle rows) {
  table_render::Grid grid;
  for (py::handle row : rows) grid.push_back(row.cast<table_render::Row>());
  return grid;
}

}  // namespace

void bind_table_render(py::module_& m) {
  // The inner lambda captures fn by value because it outlives this call.
  auto writer = [&](const char* name,
                    std::string (*fn)(const table_render::Grid&, const table_render::Row*, bool)) {
    m.def(
        name,
        [fn](py::handle rows, py::handle header, bool index) {
          table_render::Grid grid = grid_of(rows);
          std::optional<table_render::Row> head;
          if (!header.is_none()) head = header.cast<table_render::Row>();
          // Rows and header are converted before this point, since the native work runs without
          // the GIL. A header of None reaches fn as a null pointer.
          return run_native([&] { return fn(grid, head ? &*head : nullptr, index); });
        },
        py::arg("rows"), py::arg("header") = py::none(), py::arg("index") = true);
  };
  writer("to_markdown", &table_render::to_markdown);
  writer("to_csv", &table_render::to_csv);
  writer("to_html", &table_render::to_html);
  writer("to_yaml", &table_render::to_yaml);
}

}  // namespace vorn_tessary::py_bind
