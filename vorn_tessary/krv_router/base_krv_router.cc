/*
 * Small helpers shared by the routers: they turn loaded JSON into elements, test paths, recognise
 * YouTube links and mask URLs for logging.
 */
#include "vorn_tessary/krv_router/base_krv_router.h"

#include <utility>

#include <sys/stat.h>

#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/base/json.h"

namespace vorn_tessary::krv_router {

BaseKRVRouter::~BaseKRVRouter() = default;

std::vector<model::Element> loaded_elements_of(Json value) {
  if (value.is_object() && value.empty()) return {};
  if (value.is_string() && value.get_ref<const std::string&>().empty()) return {};
  return model::Element::from_list_dict(std::move(value));
}

bool is_regular_file(const std::string& path) {
  // c_str() ends at the first NUL, so without this check "a.txt\0x" would be tested as "a.txt" and
  // could pass for an existing file.
  if (path.find('\0') != std::string::npos) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

const re::Pattern& youtube_link_pattern() {
  static const re::Pattern p(R"(^(https?://)?(www\.|m\.)?(youtube\.com|youtu\.be)(/|$))", re::IGNORECASE);
  return p;
}

std::string loggable_source(const std::string& source) {
  return source.find("://") == std::string::npos ? source : redact_url(source);
}

}  // namespace vorn_tessary::krv_router
