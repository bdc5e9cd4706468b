// Sitemaps as Scrapy's SitemapSpider reads them: URL sets and sitemap
// indexes parsed by libxml2 in recovery mode with no network, no DTD loading
// and no entity expansion; each entry's fields and xhtml:link alternates;
// iterloc; and the choice of which response bodies are sitemaps (XML
// responses, gzip bodies inflated under a size cap, ".xml" and ".xml.gz"
// URLs).
//   std::optional<std::string> body = web::get_sitemap_body(type, url, raw, max_size);
//   if (!body) log_warning("Ignoring invalid sitemap: ...");
//   web::Sitemap sitemap(*body);
//   if (sitemap.type() == "urlset")
//     for (const std::string& loc : web::iterloc(sitemap.entries(), alternates)) ...
// A robots.txt among the sitemap URLs is told apart by its URL (ending in
// "/robots.txt"); its Sitemap lines come from sitemap_urls_from_robots
// (robots.h). Which sitemaps are fetched, and how deep an index may lead
// or how many sitemaps one crawl reads (an index that lists itself, or
// indexes nested 1,000 deep), is the crawl's to bound: it keeps the seen
// URLs and a depth count.
// A Sitemap is immutable once made; threads may share it.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn_tessary/web/response_encoding.h"

namespace vorn_tessary::web {

struct SitemapEntry {
  // Child elements by local name ("loc", "lastmod", "priority", ...) with
  // their stripped leading text, in first-seen order; a repeated name keeps
  // its first position and its last value. xhtml:link children are not here.
  std::vector<std::pair<std::string, std::string>> fields;
  // The href of each <link> child that has one, in document order.
  std::vector<std::string> alternates;

  // The "loc" field; every entry has one.
  const std::string& loc() const;
  // The field's value, nullopt when absent.
  std::optional<std::string> get(std::string_view name) const;
};

// Receives each entry with the root element's local name; answers false to
// stop reading.
using SitemapEntrySink = std::function<bool(std::string_view type, SitemapEntry&& entry)>;

// Reads the document as a stream, handing each entry to `on_entry` in
// document order; memory follows one entry, not the document, so a large
// sitemap is never held whole. Answers the root element's local name ("" when
// there is none). Parsing is as Sitemap's below.
std::string read_sitemap(std::string_view xml, const SitemapEntrySink& on_entry);

// A whole document read into memory (read_sitemap keeping every entry).
class Sitemap {
 public:
  // Parses the document (bytes in the encoding its XML declaration names).
  // Broken XML is read as far as libxml2's recovery gets; entity references
  // are never expanded and nothing is fetched. A body with no root element
  // gives type() "" and no entries. Nesting deeper than libxml2's own bound
  // (256 levels) ends the parse there.
  explicit Sitemap(std::string_view xml);

  // The root element's local name: "urlset", "sitemapindex" or anything else.
  const std::string& type() const { return type_; }
  // The root's child elements that have a <loc>, in document order.
  const std::vector<SitemapEntry>& entries() const { return entries_; }

 private:
  std::string type_;
  std::vector<SitemapEntry> entries_;
};

// Each entry's loc, followed by its alternates when `alternates` is true.
std::vector<std::string> iterloc(const std::vector<SitemapEntry>& entries, bool alternates);

// The size cap a gzip body is inflated under when the caller gives none: the
// crawl's default DOWNLOAD_MAXSIZE.
inline constexpr size_t kDefaultSitemapMaxSize = size_t{1024} * 1024 * 1024;

// What a gzip body inflates to, as far as it is readable: a truncated
// stream or a bad checksum keeps what was inflated before it, if anything
// (several members are read one after another). nullopt when nothing could
// be inflated or the output would pass `max_size` bytes.
std::optional<std::string> gunzip(std::string_view data, size_t max_size);

// The sitemap document in a response, or nullopt when the response is not
// one: an XML response's body; a body starting with the gzip magic inflated
// (nullopt when it inflates past `max_size` or not at all); else, for a URL
// ending in ".xml" or ".xml.gz", the body as it is. The caller logs
// "Ignoring invalid sitemap: <response>" at WARNING for nullopt.
std::optional<std::string> get_sitemap_body(ResponseType type, std::string_view url, std::string_view body,
                                            size_t max_size = kDefaultSitemapMaxSize);

}  // namespace vorn_tessary::web
