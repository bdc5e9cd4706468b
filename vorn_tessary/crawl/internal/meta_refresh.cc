/*
 * Finds the first usable refresh tag in a page and turns its content into a delay and an absolute
 * URL. meta_refresh() scans a lowered copy of the page's start for tags, attribute() cuts values
 * out of each tag, and a candidate that fails a step is skipped in favour of the next one.
 * Positions found in the lowered copy are used on the original text, so both must keep the same
 * length.
 */
#include "vorn_tessary/crawl/internal/meta_refresh.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "vorn_tessary/utils/url_parse.h"

namespace vorn_tessary::crawl::internal {
namespace {

// Lowers byte by byte, so the result has the length and offsets of `s`. The cast to unsigned char
// is needed because std::tolower is undefined for negative char values.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The value of attribute `name` inside one tag's text (after its name).
std::string attribute(std::string_view tag, std::string_view name) {
  // `name` must be given in lower case, since it is searched in the lowered tag; the value itself
  // is cut from `tag` and keeps its case.
  const std::string lower = lower_ascii(tag);
  size_t at = 0;
  while ((at = lower.find(name, at)) != std::string::npos) {
    // The character before the name must be able to end whatever came earlier. In data-content="0"
    // the match for "content" follows a '-', so it is passed over.
    const bool starts = at == 0 || std::isspace(static_cast<unsigned char>(lower[at - 1])) ||
                        lower[at - 1] == '"' || lower[at - 1] == '\'' || lower[at - 1] == '/';
    size_t p = at + name.size();
    while (p < tag.size() && std::isspace(static_cast<unsigned char>(tag[p]))) ++p;
    if (!starts || p >= tag.size() || tag[p] != '=') {
      at += name.size();
      continue;
    }
    ++p;
    while (p < tag.size() && std::isspace(static_cast<unsigned char>(tag[p]))) ++p;
    if (p < tag.size() && (tag[p] == '"' || tag[p] == '\'')) {
      const char quote = tag[p];
      // Without a closing quote the value runs to the end of the tag.
      size_t end = tag.find(quote, p + 1);
      return std::string(
          tag.substr(p + 1, end == std::string_view::npos ? std::string_view::npos : end - p - 1));
    }
    size_t end = p;
    while (end < tag.size() && !std::isspace(static_cast<unsigned char>(tag[end])) && tag[end] != '>') ++end;
    return std::string(tag.substr(p, end - p));
  }
  return {};
}

}  // namespace

MetaRefresh meta_refresh(const std::string& body, const std::string& base) {
  // Refresh tags sit in the head; a bounded prefix keeps a huge page cheap.
  const std::string_view text(body.data(), std::min<size_t>(body.size(), 64 * 1024));
  const std::string lower = lower_ascii(text);
  size_t at = 0;
  while ((at = lower.find("<meta", at)) != std::string::npos) {
    // If no '>' follows this tag, none follows a later one either, so the scan can stop.
    size_t end = lower.find('>', at);
    if (end == std::string::npos) break;
    std::string_view tag = text.substr(at + 5, end - at - 5);
    at = end;
    if (lower_ascii(attribute(tag, "http-equiv")) != "refresh") continue;
    std::string content = attribute(tag, "content");
    size_t p = 0;
    while (p < content.size() && std::isspace(static_cast<unsigned char>(content[p]))) ++p;
    size_t digits = p;
    while (digits < content.size() &&
           (std::isdigit(static_cast<unsigned char>(content[digits])) || content[digits] == '.'))
      ++digits;
    if (digits == p) continue;
    MetaRefresh out;
    // For "1.5, other.html" the digits span 0 to 3, which gives 1.5; a content such as "soon" has
    // no digits and was skipped above.
    out.delay = std::strtod(content.substr(p, digits - p).c_str(), nullptr);
    p = digits;
    while (p < content.size() && std::isspace(static_cast<unsigned char>(content[p]))) ++p;
    if (p >= content.size() || (content[p] != ';' && content[p] != ',')) continue;
    ++p;
    while (p < content.size() && std::isspace(static_cast<unsigned char>(content[p]))) ++p;
    std::string target = content.substr(p);
    // "url = /e " becomes " /e " after the '=' and "/e" after trimming, while "other.html" has no
    // prefix and is kept whole.
    if (lower_ascii(target).starts_with("url")) {
      size_t eq = target.find('=');
      if (eq == std::string::npos) continue;
      target = target.substr(eq + 1);
    }
    while (!target.empty() && std::isspace(static_cast<unsigned char>(target.front()))) target.erase(0, 1);
    while (!target.empty() && std::isspace(static_cast<unsigned char>(target.back()))) target.pop_back();
    // The size check keeps a lone quote from counting as both ends of a pair.
    if (target.size() >= 2 && (target.front() == '"' || target.front() == '\'') &&
        target.back() == target.front()) {
      target = target.substr(1, target.size() - 2);
    }
    if (target.empty()) continue;
    out.url = url::urljoin(base, target);
    return out;
  }
  return {};
}

}  // namespace vorn_tessary::crawl::internal
