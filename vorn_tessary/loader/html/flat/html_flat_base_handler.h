// The flat HTML walk's leaves ("base elements"): text nodes, line breaks,
// form inputs, inline frames, embedded objects, images, SVG drawings, audio
// and video, and elements the removal filter drops. Each leaf becomes zero
// or one element carrying its own tag as its chain ("html_tags"); text and
// line breaks carry none.
//   if (is_base_element(node, page)) elements = handle_base_element(node, page);
// SVG drawings are rendered to PNG by the "html-svg" extra, loaded on first
// use; without it each drawing logs a warning and yields nothing.
// Stateless; threads may handle nodes of their own pages at once.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "vorn_tessary/loader/html/flat/flat_page.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/utils/html_dom.h"

namespace vorn_tessary::loader::html {

// The name of the module logger the SVG handler writes to.
inline constexpr std::string_view kFlatBaseHandlerLogger =
    "vorn_tessary.loader.html.flat.html_flat_base_handler";

// Whether the walk stops at the node: a text node, an element the filter
// drops, or one of br, img, input, svg, audio, video, iframe, embed.
bool is_base_element(const vorn_tessary::html::Node& node, const FlatPage& page);

// The leaf's elements in document order, possibly none.
std::vector<model::Element> handle_base_element(const vorn_tessary::html::Node& node, const FlatPage& page);

// Whether the "html-svg" extra can be loaded here (loads it on the first
// call).
bool svg_renderer_available();
// SVG markup to PNG bytes under the image pixel budget, with no base URI
// and no external resources. Raises MissingDependencyError without the
// extra, ValueError for markup that cannot be rendered.
std::string svg_to_png(std::string_view svg);

}  // namespace vorn_tessary::loader::html
