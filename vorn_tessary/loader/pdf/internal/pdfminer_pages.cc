/*
 * Walks a PDF page by page, lays out each page's characters and hands the result to a loader's
 * callback, which turns it into elements. load_pdfminer_pages checks the extension and builds the
 * base metadata before the walk starts. For each page mine_page then refills one shared record,
 * and the callback appends to the one list that is returned at the end. StyleCounter stands apart:
 * it tallies the font styles of the captured characters it is fed.
 */
#include "vorn_tessary/loader/pdf/internal/pdfminer_pages.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/loader_utils.h"
#include "vorn_tessary/loader/pdf/internal/pdf_page_walk.h"
#include "vorn_tessary/loader/pdf/pdf_loader_utils.h"

namespace vorn_tessary::loader::pdf::pdfminer {
namespace {

void mine_page(CharCapture& capture, int index, MinedPage& page) {
  page.index = index;
  capture.capture_page(index, page.capture);
  page.width = round_half_even(page.capture.box.width());
  page.height = round_half_even(page.capture.box.height());
  page.capture.layout_chars(page.chars, page.char_index);
  page.containers = analyze_layout(page.capture.box, page.chars).containers;
  std::stable_sort(page.containers.begin(), page.containers.end(),
                   [](const TextContainer& a, const TextContainer& b) {
                     // Layout boxes measure y from the bottom of the page, so the larger y1 is the
                     // higher box and comes first.
                     if (a.box.y1 != b.box.y1) return a.box.y1 > b.box.y1;
                     return a.box.x0 < b.box.x0;
                   });
}

}  // namespace

Json MinedPage::coordinates(const Rect& box) const {
  // Turns y from bottom-based to top-based: with a height of 792, y0 = 700 and y1 = 720 give 92
  // and 72, so the lower edge stands before the upper one.
  const double h = static_cast<double>(height);
  return Json::array({round_half_even(box.x0), round_half_even(box.x1), round_half_even(std::abs(h - box.y0)),
                      round_half_even(std::abs(h - box.y1))});
}

std::shared_ptr<model::ElementMetadata> metadata_from(const model::ElementMetadata& base) {
  return std::make_shared<model::ElementMetadata>(model::ElementMetadata::with_fields_of(base));
}

model::ElementList load_pdfminer_pages(const std::string& source,
                                       const std::optional<std::string>& original_source,
                                       const std::string& component, const vorn_core::Logger& logger,
                                       const PageElements& page_elements) {
  check_file_extension(source, {"PDF"}, component);
  const model::ElementMetadata base =
      create_base_element_metadata(recorded_source(original_source, source), model::source_type::PDF);
  std::vector<model::Element> elements;
  // One record serves the whole walk, so a callback must copy what it keeps: the next page
  // overwrites what its reference shows.
  MinedPage page;
  walk_pdf_pages(source, component, logger, [&](int index, CharCapture& capture) {
    mine_page(capture, index, page);
    page_elements(page, base, elements);
  });
  return elements;
}

}  // namespace vorn_tessary::loader::pdf::pdfminer

namespace vorn_tessary::loader::pdf::pdfminer {

void StyleCounter::add(const CapturedChar& c) {
  // Rounding comes before the comparison, so sizes 11.8 and 12.2 of one font count as one style.
  const long long size = round_half_even(c.geometry.size);
  const std::string& font = c.font->fontname();
  for (Entry& e : styles_) {
    if (e.size == size && e.font == font) {
      ++e.count;
      return;
    }
  }
  styles_.push_back({size, font, 1});
}

Json StyleCounter::ranked() const {
  std::vector<Entry> sorted = styles_;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Entry& a, const Entry& b) { return a.count > b.count; });
  Json out = Json::array();
  for (const Entry& e : sorted) out.push_back(Json::array({e.size, e.font}));
  return out;
}

}  // namespace vorn_tessary::loader::pdf::pdfminer
