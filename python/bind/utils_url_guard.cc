// vorn_tessary.utils.url_guard: the process-wide settings of the URL guard
// (vorn_tessary/base/url_guard.h).
#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "vorn_tessary/base/url_guard.h"

namespace vorn_tessary::py_bind {

void bind_utils_url_guard(py::module_& m) {
  def_function<&url_guard::allow_private_targets>(m, "allow_private_targets");
  def_function<&url_guard::private_targets_allowed>(m, "private_targets_allowed");
  // Takes a sequence of strings; a bare str is refused by the conversion and is not split into
  // one-letter hosts.
  def_function<[](const std::vector<std::string>& hosts) { url_guard::set_allowed_hosts(hosts); }>(
      m, "set_allowed_hosts");
  def_function<&url_guard::allowed_hosts>(m, "allowed_hosts");
  def_function<[](const std::string& address) {
    // The view borrows from `address`, which stays alive until the call returns, so nothing is
    // copied for the check.
    return url_guard::is_private_address(std::string_view(address));
  }>(m, "is_private_address");
}

}  // namespace vorn_tessary::py_bind
