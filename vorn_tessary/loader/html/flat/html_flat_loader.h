// HTMLFlatLoader: one web page as a flat list of elements, the page title
// first, then every text run, line break, form field, image, SVG drawing,
// audio or video source, frame and embedded object of the body in document
// order; links, paragraphs, headings, lists and tables merged into one
// element each. Every element carries the page-head metadata and its tag
// chain ("html_tags", outermost first).
#pragma once
#include <string>
#include <vector>

#include "vorn_tessary/loader/html/flat/flat_page.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/utils/html_dom.h"

namespace vorn_tessary::loader::html {

// The body's elements of a parsed page, each with its full metadata.
std::vector<model::Element> load_flat_body(const vorn_tessary::html::HtmlResponse& response,
                                           const FlatPage& page);

}  // namespace vorn_tessary::loader::html
