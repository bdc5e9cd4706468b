/*
 * Turns a PDF into one list of elements by running a caller's extractor over its pages, on several
 * threads when cores are idle. Each page's result either goes straight to a sink or waits in a
 * slot of its own until the walk ends, when the slots are sorted if asked and joined in page
 * order. The small helpers give extractors link areas, colour text, metadata and image warnings.
 */
#include "vorn_tessary/loader/pdf/internal/mupdf_pages.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn_core/logging.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/loader/loader_utils.h"
#include "vorn_tessary/loader/pdf/internal/mupdf_utils.h"

namespace vorn_tessary::loader::pdf {

namespace detail {

void skipped_image(int page_idx, const std::string& why) {
  static const vorn_core::Logger log =
      vorn_core::LoggerManager().get_logger("vorn_tessary.loader.pdf.mupdf_loader");
  log.warning("Skipped an image on page %s that could not be read: %s", Json::array({page_idx + 1, why}));
}

std::string font_color(int color) {
  // Values outside 24 bits do not fit the six digits filled below: 0x1000000 gives "#1000000", and
  // -1 gives "#-00001".
  if (color < 0 || color > 0xffffff) return fmt::format("#{:06x}", color);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(7, '#');
  // Fills from the last digit back, so small values keep their leading zeros: 255 gives "#0000ff".
  // Index 0 keeps its '#'.
  for (int i = 6; i >= 1; --i, color >>= 4) out[static_cast<size_t>(i)] = kHex[color & 0xf];
  return out;
}

std::vector<Link> text_space_links(const Page& page) {
  std::vector<Link> links;
  const fz_matrix derotate = page.derotation_matrix();
  for (Link& l : page_links(page)) {
    if (!l.has_uri || l.uri.empty()) continue;
    // MuPDF reports link areas on the shown page, while the text is read
    // from the unrotated page: bring the links over.
    l.rect = fz_transform_rect(l.rect, derotate);
    links.push_back(std::move(l));
  }
  return links;
}

std::shared_ptr<model::ElementMetadata> metadata_with(const model::ElementMetadata& base,
                                                      std::vector<model::ElementMetadata::Entry> extras) {
  model::ElementMetadata::Fields fields;
  // Only the indexed fields come from `base`; other entries set on it are not carried over.
  for (size_t i = 0; i < model::ElementMetadata::kFields; ++i) fields[i] = base.field(i);
  return std::make_shared<model::ElementMetadata>(
      model::ElementMetadata::from_entries(std::move(fields), std::move(extras)));
}

const TextKeys& text_keys() {
  static const TextKeys keys;
  return keys;
}

model::ElementList load_mupdf_pages(const std::string& source,
                                    const std::optional<std::string>& original_source,
                                    const SortElements& sort_elements, const std::string& component,
                                    bool fallback_to_image, int page_dpi, const PageExtractor& extract,
                                    const PageSink& sink) {
  // Sorting takes precedence: with both callbacks given, the sink is never called.
  const bool hand_on = sink && !sort_elements;
  check_file_extension(source, {"PDF"}, component);
  const model::ElementMetadata base =
      create_base_element_metadata(recorded_source(original_source, source), model::source_type::PDF);
  Document doc = open_mupdf(source, component);
  // Sized before the walk, so threads write to separate slots without a lock.
  std::vector<std::vector<model::Element>> per_page(static_cast<size_t>(doc.page_count()));
  PagePictures pictures;
  for_each_page_of_valid_data(doc, source, component, [&](const Page& page, int i) {
    for (const std::string& why : check_page_content(page, true)) skipped_image(i, why);
    std::vector<model::Element> elements = extract(page, i, base);
    if (elements.empty() && fallback_to_image) {
      elements.push_back(
          create_page_element(pictures.base64(page, page_dpi), i + 1, page, base, model::IMAGE));
    }
    if (hand_on) {
      // Runs on the thread that read the page, so calls can overlap and come out of page order.
      // The slots stay empty, and so does the returned list.
      sink(i, std::move(elements));
    } else {
      per_page[static_cast<size_t>(i)] = std::move(elements);
    }
  });
  doc.close();
  size_t total = 0;
  for (const std::vector<model::Element>& page : per_page) total += page.size();
  model::ElementList out;
  out.reserve(total);
  for (std::vector<model::Element>& page : per_page) {
    // Also called for pages without elements.
    if (sort_elements) page = sort_elements(std::move(page));
    for (model::Element& e : page) out.push_back(std::move(e));
  }
  return out;
}

}  // namespace detail

}  // namespace vorn_tessary::loader::pdf
