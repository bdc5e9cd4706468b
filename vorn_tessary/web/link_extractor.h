// The links a crawl follows from an HTML page, as Scrapy 2.13's default
// LinkExtractor finds them: the href of every <a> and <area> element in
// document order, whitespace stripped, resolved against the page's
// <base href> (else its URL), made safe in the page's encoding, kept only
// for http, https, ftp and file, dropped when the path ends in one of the
// ignored file extensions, canonicalised when asked, each URL once. Every
// link of the page comes back; what bounds the work is the page's size
// (the HTML layer's limits). Extracting a file: or ftp: link fetches
// nothing: the download handlers and the URL guard decide that.
//   web::LinkExtractor extractor({.canonicalize = true});
//   web::ExtractedLinks links = extractor.extract_links(url, content_type, body);
//   for (const std::string& link : links.urls) schedule(link);
// An extractor is immutable; threads may share it.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_tessary::html {
class Document;
}

namespace vorn_tessary::re {
class Pattern;
}

namespace vorn_tessary::web {

// Scrapy's IGNORED_EXTENSIONS (archives, images, audio, video, office
// documents, other), without dots. "pdf" is among them.
const std::vector<std::string>& ignored_extensions();

struct LinkExtractorOptions {
  // Canonical URLs (canonicalize_url) instead of merely safe ones.
  bool canonicalize = false;
  // Each URL once (compared as written, or with `canonicalize` in
  // canonical form with fragments kept).
  bool unique = true;
  // Extensions, without dots, whose links are dropped: a link goes when its
  // lower-cased path ends with "." and one of them.
  std::vector<std::string> deny_extensions = ignored_extensions();
  // Regular expressions (Python syntax) searched in each link before it is
  // canonicalised: with `allow` set a link must match one of them, and a
  // link that matches a `deny` pattern goes. The constructor compiles them
  // once and raises ValueError for a bad one.
  std::vector<std::string> allow = {};
  std::vector<std::string> deny = {};
  // Domains a link's host must be (or be below) / must not be.
  std::vector<std::string> allow_domains = {};
  std::vector<std::string> deny_domains = {};
};

struct ExtractedLinks {
  std::vector<std::string> urls;
};

class LinkExtractor {
 public:
  explicit LinkExtractor(LinkExtractorOptions options = {});

  // The links of a fetched page: the body is decoded as the response's
  // text (response_text) and parsed as HTML. `content_type` is the
  // Content-Type header value ("" when absent). Raises InvalidFileError for
  // a page past the HTML layer's size or depth limits.
  ExtractedLinks extract_links(std::string_view response_url, std::string_view content_type,
                               std::string_view body) const;
  // The same for a page already decoded: `text` is UTF-8, `encoding` the
  // page's Python codec name (its URLs' queries are quoted in it).
  ExtractedLinks extract_links_from_text(std::string_view response_url, std::string_view text,
                                         std::string_view encoding) const;

  const LinkExtractorOptions& options() const { return options_; }

 private:
  // Whether the allow, deny and domain filters keep the link.
  bool allowed(std::string_view link) const;

  LinkExtractorOptions options_;
  std::vector<std::shared_ptr<const re::Pattern>> allow_, deny_;
};

// The page's base URL as Scrapy's get_base_url finds it: the first
// <base href="..."> in the first 4096 characters of the text (entities
// replaced, comments removed) joined to the response URL, both made safe;
// else the response URL made safe.
std::string get_base_url(std::string_view text, std::string_view response_url, std::string_view encoding);

// The href attribute of every <a> element of the page, in document order, as
// written (Scrapy's response.css("a::attr(href)").getall()).
std::vector<std::string> anchor_hrefs(const html::Document& page);

}  // namespace vorn_tessary::web
