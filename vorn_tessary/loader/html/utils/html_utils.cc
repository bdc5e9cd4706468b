/*
 * Recognises HTML pages and downloaded-page records, and turns a page's head into element
 * metadata. A record is read from disk, checked for shape and split into its HTML and its
 * metadata; that metadata can then be handed to the head extraction, whose result in turn feeds
 * the title element. Metadata is assembled in layers, where a later write replaces an earlier one,
 * so the order of the steps decides which value wins. Unreadable records end in a warning and no
 * value, while bad URLs and incomplete metadata reach the caller as exceptions.
 */
#include "vorn_tessary/loader/html/utils/html_utils.h"

#include <nlohmann/json.hpp>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/loader/loader_utils.h"
#include "vorn_tessary/utils/file_utils.h"
#include "vorn_tessary/utils/html_constants.h"
#include "vorn_tessary/utils/url_parse.h"

namespace vorn_tessary::loader::html {
namespace {

namespace keys = html_constants::MetaDataKeys;

// The logger is built on the first call and then shared; initialisation of a function-local static
// is thread-safe.
const vorn_core::Logger& module_logger() {
  static const vorn_core::Logger logger =
      vorn_core::LoggerManager().get_logger("vorn_tessary.loader.html.utils.html_utils");
  return logger;
}

// Where `lower_needle` starts in `text` at or after `from`, comparing ASCII
// letters without case (no other character lower-cases into "<html" or
// "</html"), or npos.
size_t find_ascii_nocase(std::string_view text, std::string_view lower_needle, size_t from = 0) {
  // The bound adds to i instead of subtracting from the text's size, which is unsigned and would
  // wrap for a text shorter than the needle.
  for (size_t i = from; i + lower_needle.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < lower_needle.size()) {
      char c = text[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != lower_needle[k]) break;
      ++k;
    }
    if (k == lower_needle.size()) return i;
  }
  return std::string_view::npos;
}

// HTML's white space, which may stand between a tag's name and its ">".
bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// "</html", blanks or none, then ">": the closing tag however it is laid
// out (DocBook pages end in "</HTML\n>").
bool has_html_end_tag(std::string_view text) {
  constexpr std::string_view kEnd = "</html";
  // A failed candidate doesn't end the search: in "</htmlx></html>" the first hit is followed by
  // "x", so the scan resumes one character on and finds the second.
  for (size_t at = find_ascii_nocase(text, kEnd); at != std::string_view::npos;
       at = find_ascii_nocase(text, kEnd, at + 1)) {
    size_t i = at + kEnd.size();
    while (i < text.size() && is_html_space(text[i])) ++i;
    // For "</HTML\n>" i starts at 6, skips the line break and finds ">" at 7. Text that ends
    // within the blanks is no closing tag.
    if (i < text.size() && text[i] == '>') return true;
  }
  return false;
}

}  // namespace

// The two searches are independent, so a closing tag that stands before the opening one also
// passes.
bool is_html_content(std::string_view content) {
  return find_ascii_nocase(content, "<html") != std::string_view::npos && has_html_end_tag(content);
}

bool is_html_json(const Json& data) {
  if (!data.is_object()) return false;
  const auto content = data.find(CONTENT_KEY);
  const auto metadata = data.find(ELEMENT_METADATA_KEY);
  // Each iterator is compared with end() before it is dereferenced; keep that order when adding
  // checks.
  if (content == data.end() || !content->is_string()) return false;
  if (metadata == data.end() || !metadata->is_object()) return false;
  const auto source_type = metadata->find(keys::SOURCE_TYPE);
  // get_ref throws on a value that is not a string, so is_string has to come first.
  return source_type != metadata->end() && source_type->is_string() &&
         source_type->get_ref<const std::string&>() == "html";
}

std::optional<std::pair<std::string, Json>> read_html_json(const std::string& file_path) {
  Json data;
  try {
    data = read_json_file(file_path);
  } catch (const PyError& e) {
    // OSError (missing, a folder, unreadable), UnicodeDecodeError,
    // JSONDecodeError and RecursionError: all say the file is no record.
    module_logger().warning("Failed to read %s as a downloaded HTML JSON: %s",
                            Json::array({file_path, std::string(e.what())}));
    return std::nullopt;
  }
  if (!is_html_json(data)) {
    module_logger().warning("The JSON file %s does not hold the HTML content and the element metadata.",
                            Json::array({file_path}));
    return std::nullopt;
  }
  // is_html_json has established that both keys exist, so operator[] can't insert a null here. The
  // metadata is moved out of the local document.
  return std::make_pair(data[std::string(CONTENT_KEY)].get<std::string>(),
                        std::move(data[std::string(ELEMENT_METADATA_KEY)]));
}

model::ElementMetadata extract_html_head(const vorn_tessary::html::HtmlResponse& response,
                                         const Json& element_metadata) {
  Json page = Json::object();
  // Each meta tag yields at most one entry, chosen in the order charset, property, name,
  // http-equiv. A tag with property "og:title", name "title" and content "X" stores just
  // "og:title". A charset needs no content attribute; the other forms are skipped without one.
  for (const vorn_tessary::html::Node& meta : response.selector().select_children_of("head", "meta")) {
    std::optional<std::string> content = meta.attr(keys::CONTENT);
    if (std::optional<std::string> charset = meta.attr(keys::CHARSET)) {
      page[std::string(keys::CHARSET)] = std::move(*charset);
    } else if (!content) {
      continue;
    } else if (std::optional<std::string> property = meta.attr(keys::PROPERTY)) {
      page[*property] = std::move(*content);
    } else if (std::optional<std::string> name = meta.attr(keys::NAME)) {
      page[*name] = std::move(*content);
    } else if (std::optional<std::string> equiv = meta.attr("http-equiv")) {
      page[*equiv] = std::move(*content);
    }
  }
  if (element_metadata.is_object() && !element_metadata.empty()) {
    // Works on a copy, so the caller's metadata stays as it was. The page's values are laid over
    // it, which lets a meta tag named "source" replace the caller's source.
    Json merged = element_metadata;
    for (auto& [key, value] : page.items()) merged[key] = std::move(value);
    page = std::move(merged);
  } else {
    // Written after the meta tags, so without caller metadata these three keys can't be set by the
    // page.
    page[std::string(keys::SOURCE_TYPE)] = "html";
    page[std::string(keys::SOURCE)] = response.url();
    // Borrows just the timestamp from a throwaway base record, which keeps its format the same as
    // there.
    page[std::string(keys::LOADED_DATETIME)] =
        create_base_element_metadata("", "html").get(keys::LOADED_DATETIME);
  }
  // Comes after the merge, so a title text replaces a "title" from a meta tag or the caller. An
  // empty text leaves that earlier value in place, but one made of blanks passes the check and is
  // stored as "".
  const std::vector<vorn_tessary::html::Node> titles = response.selector().select_text_of("title");
  if (!titles.empty()) {
    const std::string text = titles.front().get();
    if (!text.empty()) page[std::string(keys::TITLE)] = std::string(strip(text));
  }
  return model::ElementMetadata::from_json(std::move(page));
}

std::vector<model::Element> extract_html_title_tag(const model::ElementMetadata& metadata) {
  const Json* title = metadata.find(keys::TITLE);
  if (title == nullptr || !title->is_string()) return {};
  // The tags belong to the title element alone, so they are set on a copy. The title pointer
  // refers to the original metadata and stays valid when the copy is moved.
  auto copy = std::make_shared<model::ElementMetadata>(metadata);
  copy->set(html_constants::ItemDataKeys::HTML_TAGS, Json::array({"title"}));
  std::vector<model::Element> out;
  out.emplace_back(title->get<std::string>(), std::string(html_constants::HTMLTags::TITLE), std::move(copy));
  return out;
}

std::string resolve_relative_url(std::string_view url, std::string_view base_url) {
  const url::SplitResult ref = url::urlsplit(url);
  // The URL is parsed before the base is looked at, so a malformed one raises even with an empty
  // base. "//host/x" has a host and "mailto:a" a scheme, so both come back unchanged.
  if (!ref.netloc.empty() || !ref.scheme.empty() || base_url.empty()) return std::string(url);
  const url::SplitResult base = url::urlsplit(base_url);
  if (base.netloc.empty() || base.scheme.empty()) return std::string(url);
  return url::urljoin(base_url, url);
}

}  // namespace vorn_tessary::loader::html
