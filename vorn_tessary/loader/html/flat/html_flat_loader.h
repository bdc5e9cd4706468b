// HTMLFlatLoader: one web page as a flat list of elements, the page title
// first, then every text run, line break, form field, image, SVG drawing,
// audio or video source, frame and embedded object of the body in document
// order; links, paragraphs, headings, lists and tables merged into one
// element each (links as Markdown, list items as marked lines, tables as
// pipe tables with their raw grids), images after the element quoting
// them. Every element carries the page-head metadata and its tag chain
// ("html_tags", outermost first); script, style and filtered elements
// vanish with all they hold.
//   model::ElementList elements = HTMLFlatLoader().load("page.html", nullptr, Json::object());
// Raises InvalidFileError for a source that is no HTML, or a page past the
// HTML layer's size or depth limits; other failures become UnexpectedError.
// Keeps no per-call state: threads may share an instance.
#pragma once
#include <string>
#include <vector>

#include "vorn_tessary/loader/html/flat/flat_page.h"
#include "vorn_tessary/loader/html/html_base_loader.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/utils/html_dom.h"

namespace vorn_tessary::loader::html {

class HTMLFlatLoader : public HTMLBaseLoader {
 public:
  HTMLFlatLoader();
  std::string class_name() const override { return "HTMLFlatLoader"; }

  // The load function: the title element, then the body's elements.
  static model::ElementList load_from_html_string(const HtmlPage& page);
};

// The body's elements of a parsed page, each with its full metadata.
std::vector<model::Element> load_flat_body(const vorn_tessary::html::HtmlResponse& response,
                                           const FlatPage& page);

}  // namespace vorn_tessary::loader::html
