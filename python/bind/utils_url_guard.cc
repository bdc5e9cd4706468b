// vorn_tessary.utils.url_guard: the process-wide settings of the URL guard
// (vorn_tessary/base/url_guard.h).
#include "python/bind/binding.h"
#include "vorn_tessary/base/url_guard.h"

namespace vorn_tessary::py_bind {

void bind_utils_url_guard(py::module_& m) {
  m.def("allow_private_targets", &url_guard::allow_private_targets, py::arg("allow"),
        "Lets URLs from fetched or loaded content reach private, loopback and "
        "link-local addresses too (off by default).");
  m.def("private_targets_allowed", &url_guard::private_targets_allowed,
        "Whether content-borne URLs may reach private addresses.");
  m.def("set_allowed_hosts", [](const std::vector<std::string>& hosts) {
    url_guard::set_allowed_hosts(hosts);
  }, py::arg("hosts"),
        "Host names whose private addresses content-borne URLs may reach; replaces the list.");
  m.def("allowed_hosts", &url_guard::allowed_hosts, "The allowed host names.");
  m.def("is_private_address", [](const std::string& address) {
    return url_guard::is_private_address(std::string_view(address));
  }, py::arg("address"),
        "Whether a numeric address is loopback, private, link-local, unspecified or multicast.");
}

}  // namespace vorn_tessary::py_bind
