/*
 * Gives a spider its options, start URLs and allowed domains, and turns the start URLs into
 * requests. The constructor checks the options, and the default parse() and closed() hooks do
 * nothing.
 */
#include "vorn_tessary/crawl/spider.h"

#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary::crawl {

namespace {
// A missing or null key gives an empty list, and a single string counts as a list of one. Other
// shapes, or one element that is not a string, raise TypeError.
std::vector<std::string> string_list(const Json& options, const char* key) {
  std::vector<std::string> out;
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return out;
  if (it->is_string()) return {it->get<std::string>()};
  if (!it->is_array()) throw TypeError(std::string(key) + " must be a list of strings");
  for (const Json& v : *it) {
    if (!v.is_string()) throw TypeError(std::string(key) + " must be a list of strings");
    out.push_back(v.get<std::string>());
  }
  return out;
}
}  // namespace

Spider::Spider(Json options) : options_(std::move(options)) {
  if (options_.is_null()) options_ = Json::object();
  if (!options_.is_object()) throw TypeError("spider options must be a mapping");
  // Reads from options_, because the parameter has been moved from by now.
  start_urls = string_list(options_, "start_urls");
  allowed_domains = string_list(options_, "allowed_domains");
}

Requests Spider::start_requests() {
  Requests out;
  out.reserve(start_urls.size());
  for (const std::string& url : start_urls) {
    Request r;
    r.url = url;
    // Start URLs skip the duplicate and offsite filters, so one listed twice yields two requests.
    r.dont_filter = true;
    out.push_back(std::move(r));
  }
  return out;
}

void Spider::parse(const Response&, Requests&) {}

void Spider::closed(const std::string&) {}

}  // namespace vorn_tessary::crawl
