/*
 * Derives an element's structure from the list of HTML tags in its metadata. Both parse paths read
 * "html_tags", pass it to structure_of_chain, which checks its type and collects the tags, and
 * store what structure_of_tags picks. The result replaces whatever structure the element had, with
 * paragraph as the fallback.
 */
#include "vorn_tessary/parser/html/flat/html_flat_parser.h"

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/parser/html/internal/tag_structure.h"
#include "vorn_tessary/parser/internal/element_list.h"

namespace vorn_tessary::parser::html {
namespace {

constexpr std::string_view kHtmlTags = "html_tags";

bool is_media_tag(std::string_view tag) {
  return tag == "img" || tag == "svg" || tag == "video" || tag == "audio";
}

}  // namespace

// A media tag in last place decides before the others are looked at: ["table", "img"] takes the
// structure of img. Otherwise the first tag that has a structure wins, so order matters.
std::string_view HTMLFlatParser::structure_of_tags(const std::vector<std::optional<std::string_view>>& tags) {
  if (tags.empty()) return model::PARAGRAPH;
  // The lookup is dereferenced directly, so a tag added to is_media_tag must also have an entry in
  // tag_structure.
  if (tags.back() && is_media_tag(*tags.back())) return *tag_structure(*tags.back());
  for (const auto& tag : tags) {
    if (!tag) continue;
    if (auto structure = tag_structure(*tag)) return *structure;
  }
  return model::PARAGRAPH;
}

std::string_view HTMLFlatParser::structure_of_chain(const Json* chain) {
  // A null pointer stands for a missing key and gives a paragraph, as does a plain string, which
  // is not split into tags.
  if (chain == nullptr || chain->is_string()) return model::PARAGRAPH;
  if (!chain->is_array()) throw TypeError("'html_tags' is not a list of tags");
  std::vector<std::optional<std::string_view>> tags;
  tags.reserve(chain->size());
  for (const Json& tag : *chain) {
    // The views point into the strings of `chain`, which must outlive them. A tag that is not text
    // keeps its place as nullopt: in ["img", 5] the last tag is then not a media tag, and img is
    // judged by the ordinary search.
    tags.push_back(tag.is_string() ? std::optional<std::string_view>(tag.get_ref<const std::string&>())
                                   : std::nullopt);
  }
  return structure_of_tags(tags);
}

Json HTMLFlatParser::parse(const Json& loaded_elements, const Json& options) {
  return parse_with(loaded_elements, options, {});
}

Json HTMLFlatParser::parse_with(Json elements, const Json&, const OptionFunctions&) {
  return normalize_errors(component_name(), [&]() -> Json {
    normalize_elements(elements);
    for (Json& e : elements) set_structure(e, structure_of_chain(metadata_value(e, kHtmlTags)));
    return std::move(elements);
  });
}

void HTMLFlatParser::parse(model::ElementList& elements, const Json&, const OptionFunctions&) {
  normalize_errors(component_name(), [&] {
    for (model::Element& e : elements) {
      set_structure(e, structure_of_chain(metadata_value(e, kHtmlTags)));
    }
  });
}

}  // namespace vorn_tessary::parser::html
