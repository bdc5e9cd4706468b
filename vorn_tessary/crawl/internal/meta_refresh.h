// The redirect a <meta http-equiv="refresh"> in an HTML page asks for, as
// the crawl engine's meta refresh step reads it: the first such tag in the
// page's first 64 KiB whose content is "<delay>; url=<target>" (or
// "<delay>, <target>"), the target joined to the page's URL.
//   meta_refresh(body, "https://a.test/x/")  // {0, "https://a.test/next"}
#pragma once
#include <string>

namespace vorn_tessary::crawl::internal {

// The target and its delay in seconds; an empty url when the page asks for
// none. Raises ValueError when the target cannot be joined to `base`.
struct MetaRefresh {
  double delay = 0;
  std::string url;
};
MetaRefresh meta_refresh(const std::string& body, const std::string& base);

}  // namespace vorn_tessary::crawl::internal
