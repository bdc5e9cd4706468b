/*
 * Makes one element out of each span of a text block, with its own font, place and page metadata,
 * and reads this loader's options. The list of links is shared with the caller and shrinks as
 * spans claim links, so the order of the spans decides which one gets a link that several could
 * match.
 */
#include "vorn_tessary/loader/pdf/mupdf_span_loader.h"

#include <nlohmann/json.hpp>

#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/loader/pdf/internal/mupdf_pages.h"
#include "vorn_tessary/loader/pdf/internal/mupdf_utils.h"
#include "vorn_tessary/mupdf/mupdf_text.h"

namespace vorn_tessary::loader::pdf {

void MuPDFSpanLoader::text_block_elements(const TextBlock& block, const PageInfo& page,
                                          std::vector<Link>& links, std::vector<model::Element>& out) const {
  const detail::TextKeys& k = detail::text_keys();
  for (const TextLine& line : block.lines) {
    for (const TextSpan& span : line.spans) {
      std::string text = span.text;
      Json span_links = Json::array();
      if (std::optional<size_t> hit = find_related_link(span.bbox, links)) {
        const std::string& uri = links[*hit].uri;
        // The address goes into the span's links either way; the Markdown option only changes the
        // text.
        if (page.markdown) text = "[" + text + "](" + uri + ")";
        span_links.push_back(uri);
        // Removed so that no later span given this list can claim the same link. `uri` refers into
        // the list and must not be used after this.
        links.erase(links.begin() + static_cast<ptrdiff_t>(*hit));
      }
      std::vector<model::ElementMetadata::Entry> md;
      // One slot for each of the eight entries below.
      md.reserve(8);
      md.push_back({k.font_size, round_half_even(span.size)});
      md.push_back({k.font_family, span.font});
      md.push_back({k.font_color, detail::font_color(span.color)});
      md.push_back({k.coordinates, coordinates_json(bbox_to_coordinates(span.bbox.x0, span.bbox.y0,
                                                                        span.bbox.x1, span.bbox.y1))});
      md.push_back({k.links, std::move(span_links)});
      md.push_back({k.layout_width, page.width});
      md.push_back({k.layout_height, page.height});
      // page_idx counts from 0, so the first page is recorded as 1.
      md.push_back({k.page_number, page.page_idx + 1});
      out.emplace_back(std::move(text), std::string(model::UNCATEGORIZED_TEXT),
                       detail::metadata_with(page.base, std::move(md)));
    }
  }
}

MuPDFTextLoader::LoadOptions MuPDFSpanLoader::load_options(const Json& options) const {
  const auto opts = Options(options, component_name()).read<MuPDFSpanLoaderOptions>();
  return {opts.original_source, opts.hyperlink_as_markdown};
}

}  // namespace vorn_tessary::loader::pdf
