// vorn_core.utils.retry.RetryConfig.
#include "python/bind/model_objects.h"
#include "vorn_core/retry.h"
#include "vorn_tessary/base/py_repr.h"

namespace vorn_tessary::py_bind::model_objects {

void bind_retry_config(py::module_& m) {
  // A retry policy from keyword arguments, checked as the invokers check the
  // "retry_config" mapping (an entry it does not accept is a ValueError).
  // Bound by hand: the table names a class once, and its RetryConfig is the
  // downloaders' (vorn_tessary.downloader.retryable_downloader).
  auto retry = py::class_<vorn_core::RetryConfig>(m, "RetryConfig")
                   .def(py::init([](const py::kwargs& kwargs) {
                     return vorn_core::RetryConfig::from_json(to_json(kwargs));
                   }))
                   .def_readonly("max_retries", &vorn_core::RetryConfig::max_retries)
                   .def_readonly("timeout", &vorn_core::RetryConfig::timeout)
                   .def_readonly("initial_delay", &vorn_core::RetryConfig::initial_delay)
                   .def_readonly("max_delay", &vorn_core::RetryConfig::max_delay)
                   .def("model_dump", &vorn_core::RetryConfig::to_json,
                        "The fields as a dict, the form the invokers' \"retry_config\" takes.")
                   .def("__eq__",
                        [](const vorn_core::RetryConfig& a, const py::object& b) -> py::object {
                          if (!py::isinstance<vorn_core::RetryConfig>(b))
                            return py::reinterpret_borrow<py::object>(Py_NotImplemented);
                          return py::bool_(a == b.cast<const vorn_core::RetryConfig&>());
                        })
                   .def("__repr__", [](const vorn_core::RetryConfig& r) {
                     return "RetryConfig(max_retries=" + std::to_string(r.max_retries) +
                            ", timeout=" + repr(Json(r.timeout)) +
                            ", initial_delay=" + repr(Json(r.initial_delay)) +
                            ", max_delay=" + repr(Json(r.max_delay)) + ")";
                   });
  publish(retry, "vorn_core.utils.retry");
}

}  // namespace vorn_tessary::py_bind::model_objects
