/*
 * Splits the text boxes of mined PDF pages into one element per word. load() reads the options and
 * passes word_elements to load_pdfminer_pages, which uses it to fill the output list. For each box
 * word_elements walks the characters beside the box's text, collects them in a Word and writes it
 * out at a space or the end of a line.
 */
#include "vorn_tessary/loader/pdf/pdf_miner_word_loader.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/text.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/loader/pdf/internal/pdfminer_pages.h"

namespace vorn_tessary::loader::pdf {
namespace {

using pdfminer::is_space_text;
using pdfminer::MinedPage;
using pdfminer::TextContainer;

// The word being built inside one text box.
struct Word {
  std::string text;
  Json box;  // [left, right, bottom, top], null before the first character
  pdfminer::StyleCounter styles;

  // Widens the box to cover one more character. Positions count down from the top of the page, so
  // the bottom takes the larger value and the top the smaller: [10, 20, 30, 18] and [20, 26, 31,
  // 19] give [10, 26, 31, 18].
  void grow(const Json& c) {
    if (box.is_null()) {
      box = c;
      return;
    }
    box[0] = std::min(box[0].get<long long>(), c[0].get<long long>());
    box[1] = std::max(box[1].get<long long>(), c[1].get<long long>());
    box[2] = std::max(box[2].get<long long>(), c[2].get<long long>());
    box[3] = std::min(box[3].get<long long>(), c[3].get<long long>());
  }
};

void word_elements(const MinedPage& page, const model::ElementMetadata& base,
                   std::vector<model::Element>& out) {
  for (const TextContainer& box : page.containers) {
    if (box.is_line) continue;  // a stand-alone line holds characters, not lines
    // The box text, walked in step with the characters: each character
    // moves the position by the length of its own text, so "(cid:N)"
    // fallbacks, ligatures and empty texts keep it aligned.
    const std::u32string text = decode_utf8(box.text(page.chars));
    size_t idx = 0;
    // False past the end of the text, which also stops the skipping loop below.
    auto ws_at = [&](size_t i) { return i < text.size() && is_py_whitespace(text[i]); };
    Word word;
    // Does nothing but reset when no text was collected, so it can run several times in a row. A
    // word with text has had a style added with it, which the reads of ranked[0] rely on.
    auto flush = [&] {
      if (!word.text.empty()) {
        Json ranked = word.styles.ranked();
        auto md = pdfminer::metadata_from(base);
        md->set("font_size", ranked[0][0]);
        md->set("font_family", ranked[0][1]);
        md->set("coordinates", std::move(word.box));
        md->set("layout_width", page.width);
        md->set("layout_height", page.height);
        md->set("page_number", page.index + 1);
        md->set("sorted_element_format", std::move(ranked));
        out.emplace_back(std::move(word.text), std::string(model::UNCATEGORIZED_TEXT), std::move(md));
      }
      word = Word();
    };
    for (const pdfminer::TextLine& line : box.lines) {
      for (int i : line.items) {
        if (i < 0) continue;
        const CapturedChar& c = page.char_at(i);
        const bool space = is_space_text(c.text);
        // The text has whitespace here but the character is not a space, so the gap came from the
        // layout, such as a line break; it ends the word and is skipped to get back in step.
        if (ws_at(idx) && !space) {
          flush();
          while (ws_at(idx)) ++idx;
        }
        if (!space) {
          word.text += c.text;
          word.grow(page.coordinates(c.geometry.box));
          word.styles.add(c);
        } else {
          flush();
        }
        // A fallback such as "(cid:3)" moves the position by 7, an empty text by 0.
        idx += code_point_length(c.text);
      }
      // A word never runs on into the next line.
      flush();
    }
  }
}

}  // namespace

PDFMinerWordLoader::PDFMinerWordLoader()
    : logger_(vorn_core::LoggerManager().get_logger("PDFMinerWordLoader")) {}

Json PDFMinerWordLoader::stable_attributes() const { return Json::object(); }

model::ElementList PDFMinerWordLoader::load(const std::string& source, const LoadedElements&,
                                            const Json& options) {
  const std::string component = component_name();
  return normalize_errors(component, [&] {
    const auto opts = Options(options, component).read<PDFMinerWordLoaderOptions>();
    return pdfminer::load_pdfminer_pages(source, opts.original_source, component, logger_, word_elements);
  });
}

}  // namespace vorn_tessary::loader::pdf
