// vorn_tessary._native: runs the init list (modules.inc) in its order.
#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "vorn_datastore/sqlite_setup.h"

namespace vorn_tessary::py_bind {
// The init list is included twice, with these two macros meaning something else each time: here an
// entry becomes the declaration of its bind function, in the module body a call to it. A new entry
// therefore needs a bind_ function of that name defined in this namespace.
#define VT_ROOT(name) void bind_##name(py::module_& m);
#define VT_SUBMODULE(name, doc) void bind_##name(py::module_& m);
#include "python/bind/modules.inc"
#undef VT_ROOT
#undef VT_SUBMODULE

namespace {

// Submodules whose Python name differs from their binding file's.
const char* python_name(const char* name) { return std::string_view(name) == "testing" ? "_testing" : name; }

}  // namespace
}  // namespace vorn_tessary::py_bind

// An exception thrown by a step in here makes the import fail with ImportError.
PYBIND11_MODULE(_native, m) {
  namespace vb = vorn_tessary::py_bind;
  m.doc() = "Native components of vorn_tessary.";
  // At import, before the host's own SQLite use is likely to start it.
  vorn_datastore::sqlite_setup::configure_library();
  // atexit runs its handlers last registered first, so this wait comes after those that a bind
  // function below may register.
  pybind11::module_::import("atexit").attr("register")(pybind11::cpp_function(&vb::wait_for_native_calls));
  m.def("component_table", &vb::component_table,
        "The declared components: (name, module, base, extra, init, doc, options, operations).");
  m.def("package_table", &vb::package_table, "The declared packages' summary lines: {package: line}.");
  m.def("module_table", &vb::module_table, "The modules whose stubs are made from their run-time names.");
  m.def("function_table", &vb::function_table,
        "The declared module functions: (module, name, parameters, result, doc, native submodule).");
  m.def("constant_table", &vb::constant_table,
        "The declared module constants: (module, name, type, doc, native submodule).");
  m.def("family_table", &vb::family_table, "The binding families' modules: (family, module).");
  m.def("option_group_table", &vb::option_group_table, "The option groups' classes: {group: [class, ...]}.");
// Calls follow the list's order, so a class must be bound before another that names it as its
// base.
#define VT_ROOT(name) vb::bind_##name(m);
// For the entry testing, #name gives "testing", which python_name turns into "_testing", while the
// call still goes to bind_testing. The braces give each entry its own sub.
#define VT_SUBMODULE(name, doc)                              \
  {                                                          \
    auto sub = m.def_submodule(vb::python_name(#name), doc); \
    vb::bind_##name(sub);                                    \
  }
#include "python/bind/modules.inc"
#undef VT_ROOT
#undef VT_SUBMODULE
}
