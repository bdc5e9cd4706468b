// The spider base: what to request first, how to handle what comes back,
// and the settings a spider class brings. A spider is made with the crawl's
// keyword options (a JSON object); "start_urls" and "allowed_domains" fill
// the members of those names.
//   class Pages : public Spider {
//    public:
//     using Spider::Spider;
//     std::string name() const override { return "pages"; }
//     void parse(const Response& r, Requests& follow) override { keep(r.url, r.body); }
//   };
//   Crawler(std::make_shared<Pages>(options)).crawl();
// One crawl at a time; its hooks run on the crawl's loop thread.
#pragma once
#include <string>
#include <vector>

#include "vorn_core/logging.h"
#include "vorn_tessary/crawl/response.h"

namespace vorn_tessary::crawl {

class Crawler;

class Spider {
 public:
  explicit Spider(Json options = Json::object());
  virtual ~Spider() = default;

  // The spider's name; names its logger too.
  virtual std::string name() const { return "spider"; }
  // The class's own settings (a JSON object), applied at "spider" priority
  // when the crawl is made.
  virtual Json custom_settings() const { return Json::object(); }
  // Called once when the crawl is made, after custom_settings() applied
  // and before the first request: the default applies the option
  // "custom_settings" (an object) at "spider" priority, entry by entry.
  virtual void from_crawler(Crawler& crawler);
  // The first requests, taken lazily as the engine has room: the default
  // is one GET per start URL, in order, exempt from duplicate filtering,
  // handled by parse().
  virtual Requests start_requests();
  // The handler of responses whose request names no callback. The default
  // does nothing.
  virtual void parse(const Response& response, Requests& follow);
  // The crawl ended ("finished", "closespider_pagecount", "shutdown", ...).
  virtual void closed(const std::string& reason);

  std::vector<std::string> start_urls;
  std::vector<std::string> allowed_domains;  // empty: any host (the URL guard still applies)

  // The keyword options the spider was made with.
  const Json& options() const { return options_; }
  // Logs on the spider's logger (its name), through the crawl's LOG_LEVEL
  // and LOG_FILE once the crawl is made.
  void log(int level, const std::string& format, const Json& args = nullptr) const;
  Crawler* crawler() const { return crawler_; }

 protected:
  Json options_;

 private:
  friend class Crawler;
  Crawler* crawler_ = nullptr;
};

}  // namespace vorn_tessary::crawl
