/*
 * Turns one leaf of the HTML tree into the elements it stands for. is_base_element decides where
 * the walk stops, and handle_base_element then dispatches on the tag, so the two have to agree
 * about what a leaf is. The handlers build on the page's new metadata and add a chain of one tag,
 * which merging later extends with the enclosing tags. Drawings depend on an optional renderer;
 * when it is missing or rejects the markup, the drawing is skipped and the page goes on.
 */
#include "vorn_tessary/loader/html/flat/html_flat_base_handler.h"

#include <array>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/html/flat/svg/svg_api.h"
#include "vorn_tessary/loader/html/utils/string_utils.h"
#include "vorn_tessary/loader/internal/media_record.h"
#include "vorn_tessary/mupdf/mupdf_document.h"
#include "vorn_tessary/utils/extras.h"

namespace vorn_tessary::loader::html {
namespace {

using vorn_tessary::html::Node;

// Each tag here needs a branch in handle_base_element. One without a branch would stop the walk
// and then reach the final empty return, losing its content.
constexpr std::array<std::string_view, 8> kBaseTags = {"br",    "img",   "input",  "svg",
                                                       "audio", "video", "iframe", "embed"};

const vorn_core::Logger& logger() {
  static const vorn_core::Logger log =
      vorn_core::LoggerManager().get_logger(std::string(kFlatBaseHandlerLogger));
  return log;
}

// A missing attribute and an empty one count alike, so src="" yields no element.
bool truthy(const std::optional<std::string>& value) { return value && !value->empty(); }

model::Element new_element(std::string text, const FlatPage& page) {
  return model::Element(std::move(text), std::string(model::UNCATEGORIZED_TEXT), page.new_metadata());
}

model::Element tagged_element(std::string text, std::string tag, const FlatPage& page) {
  model::Element e = new_element(std::move(text), page);
  e.metadata->set("html_tags", Json::array({std::move(tag)}));
  return e;
}

// Text that cleaning leaves empty gives no element, which keeps the whitespace between tags out of
// the result.
std::vector<model::Element> handle_text(const Node& node, const FlatPage& page) {
  std::string text = StringUtils::clean_text(std::string_view(node.get()));
  if (text.empty()) return {};
  std::vector<model::Element> out;
  out.push_back(new_element(std::move(text), page));
  return out;
}

// The text must be exactly "\n": flatten_elements recognises a line break by that comparison.
std::vector<model::Element> handle_br(const FlatPage& page) {
  std::vector<model::Element> out;
  out.push_back(new_element("\n", page));
  return out;
}

// The placeholder wins over the value, and the text is not cleaned: value=" Go " keeps both
// spaces.
std::vector<model::Element> handle_input(const Node& node, const FlatPage& page) {
  std::optional<std::string> text = node.attr("placeholder");
  if (!truthy(text)) text = node.attr("value");
  if (!truthy(text)) return {};
  std::vector<model::Element> out;
  out.push_back(tagged_element(std::move(*text), "input", page));
  return out;
}

// iframe and embed: the resolved source between parentheses.
std::vector<model::Element> handle_frame(const Node& node, const std::string& tag, const FlatPage& page) {
  std::optional<std::string> src = node.attr("src");
  if (!truthy(src)) return {};
  std::vector<model::Element> out;
  out.push_back(tagged_element("(" + page.resolve(*src) + ")", tag, page));
  return out;
}

// The id in the brackets and the one in the media item must match, because merged text quotes an
// image by this id.
model::Element image_element(const Media& media, const std::string& tag, const FlatPage& page) {
  model::Element e = tagged_element("[" + media.media_id + "]", tag, page);
  e.metadata->set("media", Json::array({media.dump()}));
  return e;
}

std::vector<model::Element> handle_img(const Node& node, const FlatPage& page) {
  std::optional<std::string> alt = node.attr("alt");
  std::optional<std::string> src = node.attr("src");
  if (!truthy(src)) return {};
  Media media{Media::new_id("image"), "image", page.resolve(*src), "url"};
  std::vector<model::Element> out;
  out.push_back(image_element(media, "img", page));
  // Set even without an alt attribute, then as an empty string.
  out.back().metadata->set("alternate_text", truthy(alt) ? *alt : std::string());
  return out;
}

std::vector<model::Element> handle_svg(const Node& node, const FlatPage& page) {
  // Checked before rendering so that a missing extra ends in a warning; svg_to_png itself would
  // throw MissingDependencyError, which the catch below does not cover.
  if (!svg_renderer_available()) {
    logger().warning(
        "SVG processing not available: cairosvg not installed. Install the extra with: "
        "pip install \"vorn-tessary[html-svg]\"");
    return {};
  }
  const std::string svg_content = StringUtils::clean_text(std::string_view(node.get()));
  std::string png;
  try {
    png = svg_to_png(svg_content);
  } catch (const ValueError& e) {
    logger().debug("SVG content: " + svg_content);
    logger().warning("Failed to convert SVG to PNG: %s", Json::array({e.what()}));
    return {};
  }
  std::vector<model::Element> out;
  out.push_back(image_element(Media::image_base64(base64_encode(png)), "svg", page));
  return out;
}

// audio and video: their own source, else that of their first child
// element when it names both a source and a type.
std::vector<model::Element> handle_media(const Node& node, const std::string& tag, const FlatPage& page) {
  std::optional<std::string> child_src;
  std::vector<Node> children = node.children();
  // Only the first child is looked at. In a video whose first child is a track without a type, a
  // source that follows is not found.
  if (!children.empty()) {
    std::optional<std::string> src = children[0].attr("src");
    if (truthy(src) && truthy(children[0].attr("type"))) child_src = std::move(src);
  }
  std::optional<std::string> media_src = node.attr("src");
  if (!truthy(media_src)) media_src = std::move(child_src);
  // child_src is set only when non-empty, so after the fallback a present value is also a usable
  // one.
  if (!media_src) return {};
  std::vector<model::Element> out;
  out.push_back(tagged_element(page.resolve(*media_src), tag, page));
  return out;
}

const SvgApi* svg_api_or_null() {
  // The lookup result is kept for the life of the process, so an extra installed later is not
  // noticed until a restart. Concurrent first callers wait for the one lookup.
  static const SvgApi* api = [] {
    try {
      return &extra_api<SvgApi>("html-svg", "HTMLFlatLoader");
    } catch (const MissingDependencyError&) {
      return static_cast<const SvgApi*>(nullptr);
    }
  }();
  return api;
}

}  // namespace

bool svg_renderer_available() { return svg_api_or_null() != nullptr; }

std::string svg_to_png(std::string_view svg) {
  const SvgApi& api = extra_api<SvgApi>("html-svg", "HTMLFlatLoader");
  std::string png, error;
  if (!api.svg_to_png(svg.data(), svg.size(), pdf::kMaxImagePixels, &png, &error)) {
    throw ValueError(error);
  }
  return png;
}

bool is_base_element(const Node& node, const FlatPage& page) {
  if (!node.is_element()) return true;
  const std::string tag = node.tag();
  // A removed element counts as a leaf so that the walk does not descend into it;
  // handle_base_element then returns nothing, and the whole subtree disappears.
  if (page.is_removed(tag, node.attr("class"))) return true;
  for (std::string_view base : kBaseTags) {
    if (tag == base) return true;
  }
  return false;
}

std::vector<model::Element> handle_base_element(const Node& node, const FlatPage& page) {
  if (!node.is_element()) return handle_text(node, page);
  const std::string tag = node.tag();
  if (page.is_removed(tag, node.attr("class"))) return {};
  if (tag == "br") return handle_br(page);
  if (tag == "input") return handle_input(node, page);
  if (tag == "iframe" || tag == "embed") return handle_frame(node, tag, page);
  if (tag == "img") return handle_img(node, page);
  if (tag == "svg") return handle_svg(node, page);
  if (tag == "audio" || tag == "video") return handle_media(node, tag, page);
  return {};
}

}  // namespace vorn_tessary::loader::html
