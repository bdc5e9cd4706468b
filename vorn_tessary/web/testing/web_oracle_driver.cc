// Differential driver for scripts/web-oracle-check: reads one JSON case per
// line on stdin (an input the web libraries' own test suites gave their
// functions), answers it with our web parsers and writes one JSON result per
// line. Text travels as base64 ("b64" keys), since inputs need not be UTF-8.
// A case that raises answers {"error": true}.
//   vt_web_oracle_driver < cases.jsonl > results.jsonl
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/web/canonical_url.h"
#include "vorn_tessary/web/link_extractor.h"
#include "vorn_tessary/web/response_encoding.h"
#include "vorn_tessary/web/robots.h"

namespace vorn_tessary {
namespace {

std::string text_of(const Json& c, const char* key) { return base64_decode(c.at(key).get<std::string>()); }

Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

Json answer(const Json& c) {
  const std::string op = c.at("op").get<std::string>();
  if (op == "robots") {
    const web::RobotsTxt robots = web::RobotsTxt::parse(text_of(c, "text_b64"));
    if (c.contains("url_b64")) return robots.can_fetch(text_of(c, "url_b64"), text_of(c, "agent_b64"));
    if (c.contains("delay_agent_b64")) {
      const std::optional<double> d = robots.crawl_delay(text_of(c, "delay_agent_b64"));
      return d ? Json(*d) : Json(nullptr);
    }
    if (c.contains("sitemaps")) return Json(robots.sitemaps());
    return optional_text(robots.preferred_host());
  }
  if (op == "safe_url_string")
    return web::safe_url_string(text_of(c, "url_b64"), c.value("encoding", "utf8"));
  if (op == "canonicalize_url") {
    return web::canonicalize_url(text_of(c, "url_b64"), c.value("keep_blank_values", true),
                                 c.value("keep_fragments", false));
  }
  if (op == "resolve_encoding") return optional_text(web::resolve_encoding(text_of(c, "label_b64")));
  if (op == "http_content_type_encoding") {
    return optional_text(web::http_content_type_encoding(text_of(c, "content_type_b64")));
  }
  if (op == "html_body_declared_encoding") {
    return optional_text(web::html_body_declared_encoding(text_of(c, "body_b64")));
  }
  if (op == "extract_links") {
    web::LinkExtractorOptions options;
    options.canonicalize = c.value("canonicalize", false);
    options.unique = c.value("unique", true);
    auto texts = [&](const char* key, std::vector<std::string>& into) {
      if (c.contains(key)) into = c.at(key).get<std::vector<std::string>>();
    };
    texts("allow", options.allow);
    texts("deny", options.deny);
    texts("allow_domains", options.allow_domains);
    texts("deny_domains", options.deny_domains);
    texts("deny_extensions", options.deny_extensions);
    // A response made with an encoding of its own reads as one whose header
    // names it.
    const std::string content_type = c.contains("encoding")
                                         ? "text/html; charset=" + c.at("encoding").get<std::string>()
                                         : c.value("content_type", "");
    return Json(web::LinkExtractor(options)
                    .extract_links(c.at("url").get<std::string>(), content_type, text_of(c, "body_b64"))
                    .urls);
  }
  throw std::invalid_argument("unknown op " + op);
}

}  // namespace
}  // namespace vorn_tessary

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    vorn_tessary::Json out;
    try {
      out = {{"ok", vorn_tessary::answer(vorn_tessary::Json::parse(line))}};
    } catch (const std::exception&) {
      out = {{"error", true}};
    }
    std::cout << out.dump(-1, ' ', false, vorn_tessary::Json::error_handler_t::replace) << "\n";
  }
  return 0;
}
