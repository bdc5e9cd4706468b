#include "vorn_tessary/web/link_extractor.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <unordered_set>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/base/utf8.h"
#include "vorn_tessary/utils/html_dom.h"
#include "vorn_tessary/utils/regex.h"
#include "vorn_tessary/utils/url_parse.h"
#include "vorn_tessary/web/canonical_url.h"
#include "vorn_tessary/web/response_encoding.h"

namespace vorn_tessary::web {
namespace {

std::string_view strip_html5_whitespace(std::string_view s) { return strip(s, " \t\n\r\x0c"); }

// Whether the URL's path, lower-cased, ends with one of the extensions
// (".tar.gz" included).
bool has_extension(std::string_view url, const std::vector<std::string>& extensions) {
  std::string path = url::urlparse(url).path;
  for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::any_of(extensions.begin(), extensions.end(),
                     [&](const std::string& e) { return path.ends_with(e); });
}

bool http_or_https(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  const std::string_view scheme = url.substr(0, sep);
  return scheme == "http" || scheme == "https";
}

std::string attribute_value(const xmlAttr* attr) {
  std::string value;
  for (const xmlNode* c = attr->children; c; c = c->next) {
    if (c->content) value += reinterpret_cast<const char*>(c->content);
  }
  return value;
}

// w3lib's replace_entities: named (HTML 4) and numeric references replaced,
// 0x80-0x9F read as cp1252, unknown ones with a ";" removed.
std::string replace_entities(std::string_view text) {
  static const re::Pattern kEntity(R"(&((?P<named>[a-z\d]+)|#(?P<dec>\d+)|#x(?P<hex>[a-f\d]+))(?P<semicolon>;?))",
                                   re::IGNORECASE);
  return kEntity.sub(
      [](const re::Match& m) -> std::string {
        std::optional<unsigned long> number;
        if (m.matched("dec") && !m.group("dec").empty()) {
          const std::string_view d = m.group("dec");
          number = d.size() > 9 ? 0x110000UL : std::stoul(std::string(d));
        } else if (m.matched("hex") && !m.group("hex").empty()) {
          const std::string_view h = m.group("hex");
          number = h.size() > 8 ? 0x110000UL : std::stoul(std::string(h), nullptr, 16);
        } else if (m.matched("named")) {
          const std::string name(m.group("named"));
          const htmlEntityDesc* e = htmlEntityLookup(BAD_CAST name.c_str());
          if (!e) e = htmlEntityLookup(BAD_CAST to_lower(name).c_str());
          if (e && e->value) number = e->value;
        }
        if (number && *number < 0x110000) {
          if (*number >= 0x80 && *number <= 0x9F) {
            return decode_text(std::string(1, static_cast<char>(*number)), "cp1252");
          }
          if (*number < 0xD800 || *number > 0xDFFF) {
            std::string out;
            append_utf8(static_cast<char32_t>(*number), out);
            return out;
          }
        }
        return m.matched("semicolon") && !m.group("semicolon").empty() ? std::string()
                                                                        : std::string(m.group(0));
      },
      text);
}

}  // namespace

const std::vector<std::string>& ignored_extensions() {
  static const std::vector<std::string> kIgnored = {
      // archives
      "7z", "7zip", "bz2", "rar", "tar", "tar.gz", "xz", "zip",
      // images
      "mng", "pct", "bmp", "gif", "jpg", "jpeg", "png", "pst", "psp", "tif", "tiff", "ai", "drw",
      "dxf", "eps", "ps", "svg", "cdr", "ico",
      // audio
      "mp3", "wma", "ogg", "wav", "ra", "aac", "mid", "au", "aiff",
      // video
      "3gp", "asf", "asx", "avi", "mov", "mp4", "mpg", "qt", "rm", "swf", "wmv", "m4a", "m4v",
      "flv", "webm",
      // office suites
      "xls", "xlsx", "ppt", "pptx", "pps", "doc", "docx", "odt", "ods", "odg", "odp",
      // other
      "css", "pdf", "exe", "bin", "rss", "dmg", "iso", "apk"};
  return kIgnored;
}

std::string get_base_url(std::string_view text, std::string_view response_url,
                         std::string_view encoding) {
  static const re::Pattern kComments("<!--.*?(?:-->|$)", re::DOTALL);
  static const re::Pattern kBase(R"(<base\s[^>]*href\s*=\s*[\"\']\s*([^\"\'\s]+)\s*[\"\'])",
                                 re::IGNORECASE);
  const std::string head = py_slice(text, 0, 4096);
  const std::string cleaned = kComments.sub("", replace_entities(head));
  if (const auto m = kBase.search(cleaned)) {
    return url::urljoin(safe_url_string(response_url), safe_url_string(m->group(1), encoding));
  }
  return safe_url_string(response_url);
}

LinkExtractor::LinkExtractor(LinkExtractorOptions options) : options_(std::move(options)) {
  for (std::string& e : options_.deny_extensions) {
    std::string dotted(1, '.');
    dotted += to_lower(e);
    e = std::move(dotted);
  }
  for (const std::string& p : options_.allow) allow_.push_back(std::make_shared<const re::Pattern>(p));
  for (const std::string& p : options_.deny) deny_.push_back(std::make_shared<const re::Pattern>(p));
  for (std::string& d : options_.allow_domains) d = to_lower(d);
  for (std::string& d : options_.deny_domains) d = to_lower(d);
}

bool LinkExtractor::allowed(std::string_view link) const {
  auto found = [&](const std::vector<std::shared_ptr<const re::Pattern>>& patterns) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const auto& p) { return p->search_span(link).has_value(); });
  };
  if (!allow_.empty() && !found(allow_)) return false;
  if (found(deny_)) return false;
  if (options_.allow_domains.empty() && options_.deny_domains.empty()) return true;
  // The network location as written, port included, as w3lib compares it.
  const std::string host = to_lower(url::urlparse(link).netloc);
  auto on = [&](const std::vector<std::string>& domains) {
    return !host.empty() && std::any_of(domains.begin(), domains.end(), [&](const std::string& d) {
      return host == d || (host.size() > d.size() && host.ends_with(d) && host[host.size() - d.size() - 1] == '.');
    });
  };
  if (!options_.allow_domains.empty() && !on(options_.allow_domains)) return false;
  return options_.deny_domains.empty() || !on(options_.deny_domains);
}

ExtractedLinks LinkExtractor::extract_links(std::string_view response_url,
                                            std::string_view content_type,
                                            std::string_view body) const {
  const DecodedBody decoded = response_text(content_type, body);
  return extract_links_from_text(response_url, decoded.text, decoded.encoding);
}

ExtractedLinks LinkExtractor::extract_links_from_text(std::string_view response_url,
                                                      std::string_view text,
                                                      std::string_view encoding) const {
  ExtractedLinks result;
  const std::string base_url = get_base_url(text, response_url, encoding);
  const auto page = html::Document::parse(text);
  std::unordered_set<std::string> seen;
  // Every element below the root, in document order, without recursion.
  const xmlNode* root = page->root().raw();
  const xmlNode* node = root;
  while (node) {
    if (node->type == XML_ELEMENT_NODE && node->name &&
        (xmlStrEqual(node->name, BAD_CAST "a") || xmlStrEqual(node->name, BAD_CAST "area"))) {
      for (const xmlAttr* attr = node->properties; attr; attr = attr->next) {
        if (!xmlStrEqual(attr->name, BAD_CAST "href")) continue;
        std::string link, key;
        try {
          link = url::urljoin(base_url, strip_html5_whitespace(attribute_value(attr)));
          link = url::urljoin(response_url, safe_url_string(link, encoding));
          if (!http_or_https(link)) continue;
          if (!allowed(link)) continue;
          if (has_extension(link, options_.deny_extensions)) continue;
          if (options_.canonicalize) link = canonicalize_url(link);
          if (options_.unique) key = options_.canonicalize ? link : canonicalize_url(link, true, true);
        } catch (const ValueError&) {
          continue;  // a bogus link (a bad IPv6 host or port) is skipped
        }
        if (options_.unique && !seen.insert(std::move(key)).second) continue;
        if (result.urls.size() == options_.max_links) {
          result.truncated = true;
          return result;
        }
        result.urls.push_back(std::move(link));
      }
    }
    // Next node in document order.
    if (node->children && node->type == XML_ELEMENT_NODE) {
      node = node->children;
      continue;
    }
    while (node && node != root && !node->next) node = node->parent;
    node = (node == root || !node) ? nullptr : node->next;
  }
  return result;
}

std::vector<std::string> anchor_hrefs(const html::Document& page) {
  std::vector<std::string> hrefs;
  for (const html::Node& a : page.root().select("a")) {
    if (std::optional<std::string> href = a.attr("href")) hrefs.push_back(std::move(*href));
  }
  return hrefs;
}

}  // namespace vorn_tessary::web
