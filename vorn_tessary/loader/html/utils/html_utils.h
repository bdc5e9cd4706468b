// The page utilities every web page passes through on its way into
// elements: the HTML check, the downloaded-page record (a JSON file holding
// a page's HTML and its element metadata), the page-head metadata and title
// element, and link resolution against the page URL. Stateless; any number
// of threads may call them.
//   html::HtmlResponse page(url, text);
//   model::ElementMetadata head = extract_html_head(page, Json());
//   std::vector<model::Element> title = extract_html_title_tag(head);
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/utils/html_dom.h"

namespace vorn_tessary::loader::html {

inline constexpr std::string_view CONTENT_KEY = "content";
inline constexpr std::string_view ELEMENT_METADATA_KEY = "element_metadata";

// Both "<html" and a closing "</html>" occur, in any letter case; the
// closing tag may hold blanks before its ">" ("</HTML\n>").
bool is_html_content(std::string_view content);

// An object whose "content" is a string and whose "element_metadata" is an
// object with "source_type" exactly "html".
bool is_html_json(const Json& data);

// The page's HTML and element metadata of a downloaded-page record, or
// nullopt (with a warning on the module logger) when the file cannot be
// read as UTF-8 JSON (a byte-order mark included) or is no such record.
std::optional<std::pair<std::string, Json>> read_html_json(const std::string& file_path);

// The page metadata: the head's <meta> children ("charset", then a
// property, name or http-equiv attribute with "content"; later ones win),
// "source"/"source_type"/"loaded_datetime" from the response and the clock
// unless the caller's `element_metadata` (null or {} when absent) is given,
// in which case its entries come first and the page's replace them; then
// "title" from the first text of a <title>, stripped. Raises
// ValidationError when the caller's metadata lacks a required field.
model::ElementMetadata extract_html_head(const vorn_tessary::html::HtmlResponse& response,
                                         const Json& element_metadata);

// The title element (structure "title", html_tags ["title"]) of the page
// metadata, or nothing when it has no text "title". Never raises.
std::vector<model::Element> extract_html_title_tag(const model::ElementMetadata& metadata);

// `url` resolved against `base_url` (urljoin), only when `url` has neither
// scheme nor host and `base_url` has both; otherwise `url` unchanged. A
// URL the parser rejects (a bracketed host that is no address) raises its
// ValueError.
std::string resolve_relative_url(std::string_view url, std::string_view base_url);

}  // namespace vorn_tessary::loader::html
