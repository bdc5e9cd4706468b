#include "vorn_tessary/web/link_extractor.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/base/utf8.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/utils/html_character_swaps.h"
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

// The schemes whose links are extracted, written in lower case. Whether such
// a link is fetched is the download handlers' and the URL guard's decision.
bool extracted_scheme(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  const std::string_view scheme = url.substr(0, sep);
  return scheme == "http" || scheme == "https" || scheme == "file" || scheme == "ftp";
}

// w3lib's replace_entities: named (HTML 4) and numeric references replaced,
// 0x80-0x9F read as cp1252, unknown ones with a ";" removed.
std::string replace_entities(std::string_view text) {
  static const re::Pattern kEntity(
      R"(&((?P<named>[a-z\d]+)|#(?P<dec>\d+)|#x(?P<hex>[a-f\d]+))(?P<semicolon>;?))", re::IGNORECASE);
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

// Calls visit(name, attributes) for each element's start tag of `text`, read
// as html::Document::parse reads it (the same libxml2 reading, so implied
// elements come too), in document order; `attributes` holds name and value
// pairs (a null value for an attribute without one) and ends with a null
// name. Reading stops when `visit` answers false: the rest of the page is
// not parsed. Raises InvalidFileError, as the document does, for a page too
// long or nesting too deep before reading stopped, and what `visit` raises.
template <class Visit>
void for_each_start_tag(std::string_view text, Visit&& visit) {
  const html::HtmlLimits limits = html::default_html_limits();
  if (text.size() > limits.max_input_bytes) {
    throw InvalidFileError("The HTML page is " + std::to_string(text.size()) + " bytes long, more than the " +
                           std::to_string(limits.max_input_bytes) + " bytes that can be read.");
  }
  std::string body;
  const std::string_view stripped = strip(text);
  body.reserve(stripped.size());
  for (char c : stripped) {
    if (c != '\0') body.push_back(c);
  }
  if (body.empty()) return;  // "<html/>": no links
  // The characters the parser would drop (an href "c&#1;d" would read "c")
  // come back in the attribute values `visit` sees, as the document keeps them.
  html::CharacterSwaps swaps;
  const bool swapped = html::loses_characters(body);
  if (swapped) body = html::with_placeholders(body, swaps);
  struct Walk {
    std::remove_reference_t<Visit>* visit = nullptr;
    const html::CharacterSwaps* swaps = nullptr;  // null when nothing was swapped
    std::vector<std::string> restored;            // the values of the tag at hand
    std::vector<const char*> attributes;
    size_t max_depth = 0;
    size_t depth = 0;
    bool too_deep = false;
    std::exception_ptr error;
  } walk;
  walk.visit = &visit;
  if (swapped) walk.swaps = &swaps;
  walk.max_depth = limits.max_depth;
  htmlParserCtxtPtr ctxt = htmlNewParserCtxt();
  if (ctxt == nullptr) throw std::bad_alloc();
  // Only the tag events: no tree is built.
  std::memset(ctxt->sax, 0, sizeof(*ctxt->sax));
  ctxt->sax->startElement = [](void* ctx, const xmlChar* name, const xmlChar** attributes) {
    auto* parser = static_cast<htmlParserCtxtPtr>(ctx);
    Walk& w = *static_cast<Walk*>(parser->_private);
    if (w.too_deep || w.error) return;
    if (++w.depth > w.max_depth) {
      w.too_deep = true;
      xmlStopParser(parser);
      return;
    }
    try {
      auto* values = reinterpret_cast<const char* const*>(attributes);
      if (w.swaps != nullptr && values != nullptr) {
        w.restored.clear();
        w.attributes.clear();
        size_t n = 0;
        while (values[n] != nullptr) n += 2;
        w.restored.reserve(n / 2);  // no reallocation: the pointers below stay valid
        for (size_t i = 0; i < n; i += 2) {
          w.attributes.push_back(values[i]);
          if (values[i + 1] == nullptr) {
            w.attributes.push_back(nullptr);
          } else {
            w.attributes.push_back(w.restored.emplace_back(w.swaps->restore(values[i + 1])).c_str());
          }
        }
        w.attributes.push_back(nullptr);
        values = w.attributes.data();
      }
      if (!(*w.visit)(std::string_view(reinterpret_cast<const char*>(name)), values)) {
        xmlStopParser(parser);
      }
    } catch (...) {
      w.error = std::current_exception();
      xmlStopParser(parser);
    }
  };
  ctxt->sax->endElement = [](void* ctx, const xmlChar*) {
    Walk& w = *static_cast<Walk*>(static_cast<htmlParserCtxtPtr>(ctx)->_private);
    if (w.depth > 0) --w.depth;
  };
  ctxt->_private = &walk;
  constexpr int kOptions = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_COMPACT | XML_PARSE_HUGE |
                           HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING;
  xmlDocPtr doc =
      htmlCtxtReadMemory(ctxt, body.data(), static_cast<int>(body.size()), nullptr, "utf8", kOptions);
  if (doc) xmlFreeDoc(doc);
  htmlFreeParserCtxt(ctxt);
  if (walk.error) std::rethrow_exception(walk.error);
  if (walk.too_deep) {
    throw InvalidFileError("The HTML page nests its elements more than " + std::to_string(limits.max_depth) +
                           " levels deep.");
  }
}

}  // namespace

const std::vector<std::string>& ignored_extensions() {
  static const std::vector<std::string> kIgnored = {
      // archives
      "7z", "7zip", "bz2", "rar", "tar", "tar.gz", "xz", "zip",
      // images
      "mng", "pct", "bmp", "gif", "jpg", "jpeg", "png", "pst", "psp", "tif", "tiff", "ai", "drw", "dxf",
      "eps", "ps", "svg", "cdr", "ico",
      // audio
      "mp3", "wma", "ogg", "wav", "ra", "aac", "mid", "au", "aiff",
      // video
      "3gp", "asf", "asx", "avi", "mov", "mp4", "mpg", "qt", "rm", "swf", "wmv", "m4a", "m4v", "flv", "webm",
      // office suites
      "xls", "xlsx", "ppt", "pptx", "pps", "doc", "docx", "odt", "ods", "odg", "odp",
      // other
      "css", "pdf", "exe", "bin", "rss", "dmg", "iso", "apk"};
  return kIgnored;
}

std::string get_base_url(std::string_view text, std::string_view response_url, std::string_view encoding) {
  static const re::Pattern kComments("<!--.*?(?:-->|$)", re::DOTALL);
  static const re::Pattern kBase(R"(<base\s[^>]*href\s*=\s*[\"\']\s*([^\"\'\s]+)\s*[\"\'])", re::IGNORECASE);
  // The first 4096 characters, without measuring the whole page.
  size_t end = 0;
  for (int chars = 0; chars < 4096 && end < text.size(); ++chars) next_code_point(text, end);
  const std::string head(text.substr(0, end));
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
      return host == d ||
             (host.size() > d.size() && host.ends_with(d) && host[host.size() - d.size() - 1] == '.');
    });
  };
  if (!options_.allow_domains.empty() && !on(options_.allow_domains)) return false;
  return options_.deny_domains.empty() || !on(options_.deny_domains);
}

ExtractedLinks LinkExtractor::extract_links(std::string_view response_url, std::string_view content_type,
                                            std::string_view body) const {
  const DecodedBody decoded = response_text(content_type, body);
  return extract_links_from_text(response_url, decoded.text, decoded.encoding);
}

ExtractedLinks LinkExtractor::extract_links_from_text(std::string_view response_url, std::string_view text,
                                                      std::string_view encoding) const {
  ExtractedLinks result;
  const std::string base_url = get_base_url(text, response_url, encoding);
  // Links are told apart as written, or with canonicalize by their
  // canonical form with fragments: first as found, then once more after the
  // filters and canonicalisation.
  std::unordered_set<std::string> found, kept;
  auto take = [&](std::string_view href) {
    std::string link;
    try {
      link = url::urljoin(base_url, strip_html5_whitespace(href));
      link = url::urljoin(response_url, safe_url_string(link, encoding));
      if (options_.unique) {
        std::string key = options_.canonicalize ? canonicalize_url(link, true, true) : link;
        if (!found.insert(std::move(key)).second) return;
      }
      if (!extracted_scheme(link)) return;
      if (!allowed(link)) return;
      if (has_extension(link, options_.deny_extensions)) return;
      if (options_.canonicalize) link = canonicalize_url(link);
    } catch (const ValueError&) {
      return;  // a bogus link (a bad IPv6 host or port) is skipped
    }
    if (options_.unique && !kept.insert(link).second) return;
    result.urls.push_back(std::move(link));
  };
  for_each_start_tag(text, [&](std::string_view name, const char* const* attributes) {
    if (name != "a" && name != "area") return true;
    for (const char* const* a = attributes; a && a[0]; a += 2) {
      if (std::string_view(a[0]) == "href") take(a[1] ? a[1] : "");
    }
    return true;
  });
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
