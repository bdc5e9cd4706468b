// vorn_tessary._native: runs every registered binding, lowest order first.
#include "python/bind/common.h"

namespace vorn_tessary::py_bind {
void run_bindings(py::module_& native);
}

PYBIND11_MODULE(_native, m) {
  m.doc() = "Native components of vorn_tessary.";
  vorn_tessary::py_bind::run_bindings(m);
}
