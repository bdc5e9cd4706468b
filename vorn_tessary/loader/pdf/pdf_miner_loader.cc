/*
 * Turns the text boxes of mined PDF pages into elements. load() reads the options, then hands
 * paragraph_elements to load_pdfminer_pages as the step that appends a page's elements to the
 * output list. Both happen inside normalize_errors, so errors from the options and from the file
 * take the same path.
 */
#include "vorn_tessary/loader/pdf/pdf_miner_loader.h"

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/text.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/loader/pdf/internal/pdfminer_pages.h"

namespace vorn_tessary::loader::pdf {
namespace {

using pdfminer::MinedPage;
using pdfminer::TextContainer;

// Line breaks become spaces, then each run of two spaces becomes one in a
// single pass (three spaces leave two), then the ends are stripped.
std::string box_text(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  std::string out;
  out.reserve(text.size());
  // The second space of a pair is skipped and the scan goes on behind it, so five spaces are read
  // as two pairs and a single one and leave three.
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == ' ' && i + 1 < text.size() && text[i + 1] == ' ') ++i;
  }
  return std::string(strip(out));
}

void paragraph_elements(const MinedPage& page, const model::ElementMetadata& base,
                        std::vector<model::Element>& out) {
  for (const TextContainer& box : page.containers) {
    std::string text = box_text(box.text(page.chars));
    // A box that holds only spaces and line breaks is empty after stripping and gives no element.
    if (text.empty()) continue;
    // The characters of the box's lines; a stand-alone line has none.
    pdfminer::StyleCounter styles;
    // Negative items do not index a character of the page and are passed over.
    if (!box.is_line)
      for (const pdfminer::TextLine& line : box.lines)
        for (int i : line.items)
          if (i >= 0) styles.add(page.char_at(i));
    // The first entry holds the leading style as size, then family. The list is moved into the
    // metadata last, after both values have been read from it.
    Json ranked = styles.ranked();
    auto md = pdfminer::metadata_from(base);
    md->set("font_size", ranked.empty() ? Json(nullptr) : ranked[0][0]);
    md->set("font_family", ranked.empty() ? Json(nullptr) : ranked[0][1]);
    md->set("coordinates", page.coordinates(box.box));
    md->set("layout_width", page.width);
    md->set("layout_height", page.height);
    // The page index starts at 0, page numbers at 1.
    md->set("page_number", page.index + 1);
    md->set("sorted_element_format", std::move(ranked));
    out.emplace_back(std::move(text), std::string(model::UNCATEGORIZED_TEXT), std::move(md));
  }
}

}  // namespace

PDFMinerLoader::PDFMinerLoader() : logger_(vorn_core::LoggerManager().get_logger("PDFMinerLoader")) {}

Json PDFMinerLoader::stable_attributes() const { return Json::object(); }

model::ElementList PDFMinerLoader::load(const std::string& source, const LoadedElements&,
                                        const Json& options) {
  const std::string component = component_name();
  return normalize_errors(component, [&] {
    const auto opts = Options(options, component).read<PDFMinerLoaderOptions>();
    return pdfminer::load_pdfminer_pages(source, opts.original_source, component, logger_,
                                         paragraph_elements);
  });
}

}  // namespace vorn_tessary::loader::pdf
