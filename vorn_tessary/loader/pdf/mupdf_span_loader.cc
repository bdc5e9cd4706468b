#include "vorn_tessary/loader/pdf/mupdf_span_loader.h"

#include <nlohmann/json.hpp>

#include "vorn_tessary/mupdf/mupdf_text.h"
#include "vorn_tessary/loader/pdf/internal/mupdf_utils.h"

namespace vorn_tessary::loader::pdf {

void MuPDFSpanLoader::text_block_elements(const TextBlock& block, const PageInfo& page,
                                          std::vector<Link>& links, std::vector<Json>& out) const {
  using detail::append_key;
  for (const TextLine& line : block.lines) {
    for (const TextSpan& span : line.spans) {
      std::string text = span.text;
      Json span_links = Json::array();
      if (std::optional<size_t> hit = find_related_link(span.bbox, links)) {
        const std::string& uri = links[*hit].uri;
        if (page.markdown) text = "[" + text + "](" + uri + ")";
        span_links.push_back(uri);
        links.erase(links.begin() + static_cast<ptrdiff_t>(*hit));
      }
      Json md = detail::metadata_from(page.base, 8);
      append_key(md, "font_size", round_half_even(span.size));
      append_key(md, "font_family", span.font);
      append_key(md, "font_color", detail::font_color(span.color));
      append_key(md, "coordinates", coordinates_json(bbox_to_coordinates(
                                        span.bbox.x0, span.bbox.y0, span.bbox.x1, span.bbox.y1)));
      append_key(md, "links", std::move(span_links));
      append_key(md, "layout_width", page.width);
      append_key(md, "layout_height", page.height);
      append_key(md, "page_number", page.page_idx + 1);
      out.push_back(detail::element_dict(std::move(text), model::UNCATEGORIZED_TEXT, std::move(md)));
    }
  }
}

}  // namespace vorn_tessary::loader::pdf
