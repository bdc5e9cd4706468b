#include "vorn_tessary/loader/pdf/mupdf_span_loader.h"

#include <nlohmann/json.hpp>

#include "vorn_tessary/loader/pdf/mupdf_text.h"
#include "vorn_tessary/loader/pdf/mupdf_utils.h"
#include "vorn_tessary/utils/exception_utils.h"

namespace vorn_tessary::loader::pdf {

MuPDFSpanLoader::MuPDFSpanLoader(bool fallback_to_image, int page_dpi)
    : fallback_to_image_(fallback_to_image), page_dpi_(page_dpi) {}

Json MuPDFSpanLoader::stable_attributes() const {
  Json a = Json::object();
  a["fallback_to_image"] = fallback_to_image_;
  a["page_dpi"] = page_dpi_;
  return a;
}

Json MuPDFSpanLoader::load(const std::string& source, const Json& loaded_elements,
                           const Json& options) {
  return load(source, loaded_elements, options, nullptr);
}

Json MuPDFSpanLoader::load(const std::string& source, const Json&, const Json& options,
                           const SortElements& sort_elements) {
  const std::string component = class_name();
  return normalize_errors(component, [&] {
    const bool markdown = detail::option_true(options, "hyperlink_as_markdown", true);
    return detail::load_mupdf_pages(
        source, options, sort_elements, component, fallback_to_image_, page_dpi_,
        [&](const Page& page, int i, const model::ElementMetadata& base) {
          using detail::append_key;
          const auto [w, h] = page_layout_size(page);
          TextPageDict dict = extract_text_dict(page);
          std::vector<Link> links = detail::text_space_links(page);
          const Json& base_json = base.dump_ref();
          std::vector<Json> out;
          for (const TextBlock& block : dict.blocks) {
            if (block.type != TextBlock::kText) {
              if (auto e = extract_image_element(block, i, base, w, h)) out.push_back(e->to_dict());
              continue;
            }
            for (const TextLine& line : block.lines) {
              for (const TextSpan& span : line.spans) {
                std::string text = span.text;
                Json span_links = Json::array();
                if (std::optional<size_t> hit = find_related_link(span.bbox, links)) {
                  const std::string& uri = links[*hit].uri;
                  if (markdown) text = "[" + text + "](" + uri + ")";
                  span_links.push_back(uri);
                  links.erase(links.begin() + static_cast<ptrdiff_t>(*hit));
                }
                Json md = base_json;
                append_key(md, "font_size", round_half_even(span.size));
                append_key(md, "font_family", span.font);
                append_key(md, "font_color", detail::font_color(span.color));
                append_key(md, "coordinates", coordinates_json(bbox_to_coordinates(
                                                  span.bbox.x0, span.bbox.y0, span.bbox.x1,
                                                  span.bbox.y1)));
                append_key(md, "links", std::move(span_links));
                append_key(md, "layout_width", w);
                append_key(md, "layout_height", h);
                append_key(md, "page_number", i + 1);
                out.push_back(detail::element_dict(std::move(text), model::UNCATEGORIZED_TEXT,
                                                   std::move(md)));
              }
            }
          }
          return out;
        });
  });
}

}  // namespace vorn_tessary::loader::pdf
