// What a native region (without_gil, run_native) and a py_callback accept,
// checked by the compiler. Compiled as it stands with the module, this file
// states the trait's answers and compiles the accepted uses; compiled with
// one of the REFUSE_* macros (ctest's native_region_refuses_* tests, see
// python/CMakeLists.txt) it must fail on that use's static_assert, and the
// test passes only when the compiler names it.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "python/bind/binding.h"

namespace vorn_tessary::py_bind {
namespace {

struct FromHandle : py::object {};
struct Record {
  std::string text;
};

static_assert(is_python_object_v<py::handle>);
static_assert(is_python_object_v<const py::object&>);
static_assert(is_python_object_v<py::list>);
static_assert(is_python_object_v<py::kwargs&&>);
static_assert(is_python_object_v<FromHandle>);
static_assert(is_python_object_v<PyObject*>);
static_assert(is_python_object_v<PyTypeObject*>);
static_assert(is_python_object_v<PyRef&>);
static_assert(is_python_object_v<decltype(std::declval<py::object>().attr("x"))>);
static_assert(is_python_object_v<std::vector<py::object>>);
static_assert(is_python_object_v<std::optional<py::str>>);
static_assert(is_python_object_v<std::shared_ptr<PyRef>>);
static_assert(is_python_object_v<std::map<std::string, std::pair<int, py::dict>>>);
static_assert(is_python_object_v<std::tuple<Json, PyObject*>>);
static_assert(is_python_object_v<std::function<void(py::handle)>>);

static_assert(!is_python_object_v<Record>);
static_assert(!is_python_object_v<Json&>);
static_assert(!is_python_object_v<std::string_view>);
static_assert(!is_python_object_v<model::Element>);
static_assert(!is_python_object_v<std::vector<std::optional<std::string>>>);
static_assert(!is_python_object_v<std::function<int(const std::string&)>>);
static_assert(!is_python_object_v<const py_callback<int(const std::string&)>&>);
static_assert(!is_python_object_v<int*>);

[[maybe_unused]] void accepted(const Record& record, std::vector<Json>& values,
                               const py_callback<int(int)>& call) {
  without_gil([](const Record& r, const py_callback<int(int)>& c) { return r.text.size() + size_t(c(1)); },
              record, call);
  run_native([](std::vector<Json>& v) { v.clear(); }, values);
  free_without_gil(values);
  [[maybe_unused]] size_t n = run_native([&] { return record.text.size(); });
}

#ifdef REFUSE_ARGUMENT
void refused(py::list items) {
  without_gil([](py::list& l) { return l.size(); }, items);
}
#endif
#ifdef REFUSE_RESULT
void refused(const Record& record) {
  run_native([&] { return py::str(record.text); });
}
#endif
#ifdef REFUSE_CAPTURE
void refused(const Record& record, int n) {
  without_gil([&record](int k) { return record.text.size() + k; }, n);
}
#endif
#ifdef REFUSE_CALLBACK_RESULT
void refused(const py_callback<int(int)>& call) {
  call.with_callable([](const py::object& fn) { return fn(1); });
}
#endif

}  // namespace
}  // namespace vorn_tessary::py_bind
