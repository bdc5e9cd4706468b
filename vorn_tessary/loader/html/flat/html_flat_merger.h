// The flat HTML loader's merger: records each element's tag in the tag
// chains ("html_tags") of what it contains and merges the content of links,
// paragraphs, headings, lists, list items and tables into one element each
// (links as Markdown links, list items as marked lines, tables as pipe
// tables with their raw grids); images travel as separate media elements
// after the element that quotes them.
//   std::vector<model::Element> merged = merge_html_elements(node, std::move(children), page);
// Stateless; any number of threads may merge their own pages.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "vorn_tessary/loader/html/flat/flat_page.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/utils/html_dom.h"

namespace vorn_tessary::loader::html {

// The content that replaces `contents` as the content of `node` (the first
// of `nodes` for the body selection) in its parent's list.
std::vector<model::Element> merge_html_elements(const vorn_tessary::html::Node& node,
                                                std::vector<model::Element> contents, const FlatPage& page);

// Many elements into one: texts joined by `separator` (line breaks and
// merged lists on lines of their own), metadata combined with the page head
// laid over it; an image an earlier child quoted is dropped.
model::Element flatten_elements(const std::vector<model::Element>& contents, const FlatPage& page,
                                std::string_view separator = " ");

}  // namespace vorn_tessary::loader::html
